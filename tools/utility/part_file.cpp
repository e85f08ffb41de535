/*
 * Writes a file under a hidden temporary name and renames it over its final name only once the
 * data is flushed. The constructor creates the temporary file, Write appends to it and starts
 * write-back every 8 MiB, and Commit or CommitKeeping sets the mode, fsyncs, closes, renames and
 * syncs the folder. Until a commit succeeds, the destructor deletes the temporary file.
 */
#include "tools/utility/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/file_errors.h"
#include "tools/utility/utility_errors.h"

namespace z5::utility {
namespace {

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", the current folder.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr off_t kWriteBackStep = 8 << 20;

[[noreturn]] void WriteFailed(const std::string& name, int error) {
  throw ECvFileError("Cannot write file \"" + name + "\". " + std::strerror(error));
}

}  // namespace

mode_t ProgramFileMode() {
  const mode_t mode = platform::DefaultNewFileMode();
  // Each read bit shifted right by two lands on the matching execute bit. For 0644: 0644 & 0444 =
  // 0444, >> 2 = 0111, so the result is 0755. For 0640 the result is 0750.
  return mode | ((mode & 0444) >> 2);
}

void SyncFolderOf(const std::string& path) {
  const platform::UniqueFd folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) fsync(folder.get());
}

TPartFile::TPartFile(std::string finalName) : finalName_(std::move(finalName)) {
  const auto slash = finalName_.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : finalName_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? finalName_ : finalName_.substr(slash + 1);
  // "/opt/z5/App" gives "/opt/z5/.App.XXXXXX". mkostemp replaces the X's with a unique suffix in
  // that buffer and creates the file exclusively.
  std::string pattern = folder + "." + name + ".XXXXXX";
  fd_ = platform::UniqueFd(mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd_.valid()) throw platform::EFCreateError(platform::CreateErrorText(finalName_, errno));
  tempName_ = pattern;
}

TPartFile::~TPartFile() {
  // After a commit the descriptor is already closed and the temporary name now belongs to the
  // final file, so nothing may be removed.
  if (!committed_) {
    fd_.Close();
    std::remove(tempName_.c_str());
  }
}

void TPartFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked. The loop advances past what it took and retries after
    // EINTR.
    const ssize_t n = write(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      WriteFailed(finalName_, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += n;
  }
  // Start writing back what has come so far, without waiting for it: the disk works while the
  // rest arrives, and the flush before the rename only waits for the tail.
  if (written_ - flushed_ >= kWriteBackStep) {
    sync_file_range(fd_.get(), flushed_, written_ - flushed_, SYNC_FILE_RANGE_WRITE);
    flushed_ = written_;
  }
}

void TPartFile::Commit(mode_t mode) {
  // The mode is set and the contents are forced to disk before the rename, so the final name never
  // shows a file without its data or its permission bits.
  if (fchmod(fd_.get(), mode) != 0 || fsync(fd_.get()) != 0) WriteFailed(finalName_, errno);
  // close can report a deferred write error, so its result counts as a failure too.
  if (!fd_.Close()) WriteFailed(finalName_, errno);
  if (rename(tempName_.c_str(), finalName_.c_str()) != 0) WriteFailed(finalName_, errno);
  // This is set as soon as the rename succeeds, so that a failure in anything later cannot make
  // the destructor remove the renamed file's old temporary name.
  committed_ = true;
  SyncFolderOf(finalName_);
}

void TPartFile::CommitKeeping(const std::string& path, mode_t modeWhenMissing) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    Commit(modeWhenMissing);
    return;
  }
  // Only a privileged process may give a file away; for anyone else the file stays theirs.
  if (fchown(fd_.get(), info.st_uid, info.st_gid) != 0 && errno != EPERM) WriteFailed(finalName_, errno);
  // The mask 07777 keeps the setuid, setgid and sticky bits along with the permissions and drops
  // the file-type bits of st_mode.
  Commit(info.st_mode & 07777);
}

}  // namespace z5::utility
