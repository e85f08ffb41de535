#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/shared_folder.h"
#include "platform/unique_fd.h"

namespace z5::platform {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct PathParts {
  std::string folder;  // with its trailing '/', or empty for the current folder
  std::string name;
};

PathParts Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string TempPrefix(const PathParts& parts) { return "." + parts.name + ".tmp"; }

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write");
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A file about to take the place of `replaced` gets its permission bits and, for root, its owner; a
// file that replaces nothing gets `newFileMode`.
// In a shared folder the file the group uses stays the group's, whoever rewrites it (and a file an
// earlier version left closed to the group is opened to it).
void TakeOverMode(int fd, const struct stat* replaced, mode_t newFileMode, const std::string& path, bool shared) {
  mode_t mode = (replaced == nullptr ? newFileMode : replaced->st_mode) & 07777;
  if (shared) mode = SharedMode(mode) & 0777;
  if (replaced != nullptr && geteuid() == 0 && fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
    ThrowErrno("fchown " + path);
  }
  if (fchmod(fd, mode) != 0) ThrowErrno("fchmod " + path);
}

}  // namespace

FileUpdateLock::FileUpdateLock(const std::string& path, mode_t mode) {
  const PathParts parts = Split(path);
  const std::string lockPath = parts.folder + "." + parts.name + ".lock";
  UniqueFd fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  if (fd.get() < 0) ThrowErrno("open " + lockPath);
  // Every user of a shared folder's group takes this lock, so it must open for all of them.
  if (!ShareLikeFolder(fd.get(), FolderOf(path).c_str(), mode)) ThrowErrno("chmod " + lockPath);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (fcntl(fd.get(), F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) ThrowErrno("lock " + lockPath);
  }
  fd_ = fd.Release();
}

FileUpdateLock::~FileUpdateLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (fd_ >= 0) close(fd_);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  text.clear();
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

TAtomicFileWriter::TAtomicFileWriter(UniqueFd folder, std::string name, mode_t newFileMode, std::string shownPath)
    : folder_(std::move(folder)), name_(std::move(name)), shownPath_(shownPath.empty() ? name_ : std::move(shownPath)),
      newFileMode_(newFileMode) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // Names are random and exclusive; a clash with another writer only means another draw.
  for (int attempt = 0; attempt < 100 && file_.get() < 0; ++attempt) {
    std::string candidate = "." + name_ + ".tmp";
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    file_ = UniqueFd(openat(folder_.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file_.get() >= 0) tempName_ = std::move(candidate);
    else if (errno != EEXIST) ThrowErrno("create temp file for " + shownPath_);
  }
  if (file_.get() < 0) ThrowErrno("create temp file for " + shownPath_);
}

TAtomicFileWriter::~TAtomicFileWriter() {
  if (!committed_ && !tempName_.empty()) unlinkat(folder_.get(), tempName_.c_str(), 0);
}

void TAtomicFileWriter::Write(std::string_view data) { WriteAll(file_.get(), data); }

void TAtomicFileWriter::Commit() {
  // A link in the name's place is replaced, not taken as the file it points to.
  struct stat old {};
  const bool replacing = fstatat(folder_.get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  TakeOverMode(file_.get(), replacing ? &old : nullptr, newFileMode_, shownPath_, IsSharedFolder(folder_.get()));
  if (fsync(file_.get()) != 0) ThrowErrno("fsync " + shownPath_);
  if (!file_.Close()) ThrowErrno("close " + shownPath_);
  if (renameat(folder_.get(), tempName_.c_str(), folder_.get(), name_.c_str()) != 0) ThrowErrno("rename to " + shownPath_);
  committed_ = true;
  // The rename lasts across a power cut only once the folder itself is on disk.
  if (fsync(folder_.get()) != 0) ThrowErrno("fsync the folder of " + shownPath_);
}

void ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t newFileMode) {
  const PathParts parts = Split(path);
  std::string tempPath = parts.folder + TempPrefix(parts) + "XXXXXX";
  UniqueFd fd(mkostemp(tempPath.data(), O_CLOEXEC));
  if (fd.get() < 0) ThrowErrno("create temp file for " + path);
  try {
    struct stat old {};
    TakeOverMode(fd.get(), stat(path.c_str(), &old) == 0 ? &old : nullptr, newFileMode, path,
                 IsSharedFolder(parts.folder.c_str()));
    WriteAll(fd.get(), content);
    if (fsync(fd.get()) != 0) ThrowErrno("fsync " + tempPath);
    if (close(fd.Release()) != 0) ThrowErrno("close " + tempPath);
    if (rename(tempPath.c_str(), path.c_str()) != 0) ThrowErrno("rename to " + path);
  } catch (...) {
    unlink(tempPath.c_str());
    throw;
  }
  // The rename lasts across a power cut only once the folder itself is on disk.
  const std::string folder = parts.folder.empty() ? "." : parts.folder;
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || fsync(dir.get()) != 0) ThrowErrno("fsync " + folder);
}

void RemoveStaleTempFiles(const std::string& path) {
  const PathParts parts = Split(path);
  const std::string prefix = TempPrefix(parts);
  const std::string folder = parts.folder.empty() ? "." : parts.folder;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    // mkostemp's names: the prefix and exactly six more characters.
    if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix) {
      stale.emplace_back(name);
    }
  }
  closedir(dir);
  for (const std::string& name : stale) unlink((parts.folder + name).c_str());
}

mode_t DefaultNewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Umask:", 0) == 0) {
        mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        break;
      }
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace z5::platform
