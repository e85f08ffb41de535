#include "tools/dataservice/upload_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace z5::dataservice {
namespace {

bool WriteAll(int fd, std::string_view bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                             offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the names in `folder` durable.
bool SyncFolder(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// The open file is the one `path` names.
bool StillNamed(int fd, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::string GapText(std::int64_t startByte, const std::string& path) {
  return "a block at " + std::to_string(startByte) + " would leave a gap in " + path;
}

}  // namespace

TUploadFiles::File::~File() {
  if (fd >= 0) close(fd);
}

TUploadFiles::~TUploadFiles() = default;

std::size_t TUploadFiles::OpenCount() {
  std::lock_guard hold(mutex_);
  return files_.size();
}

std::shared_ptr<TUploadFiles::File> TUploadFiles::Take(const std::string& path) {
  std::lock_guard hold(mutex_);
  std::shared_ptr<File>& file = files_[path];
  if (!file) {
    file = std::make_shared<File>();
    // Too many open: close the one idle longest (one nobody is writing to).
    if (files_.size() > maxOpen_) {
      auto oldest = files_.end();
      for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->second.use_count() == 1 && it->second != file &&
            (oldest == files_.end() || it->second->lastUse < oldest->second->lastUse)) {
          oldest = it;
        }
      }
      if (oldest != files_.end()) files_.erase(oldest);
    }
  }
  file->lastUse = ++uses_;
  return file;
}

void TUploadFiles::Forget(const std::string& path, File& file) {
  file.retired = true;
  std::lock_guard hold(mutex_);
  if (const auto it = files_.find(path); it != files_.end() && it->second.get() == &file) {
    files_.erase(it);
  }
}

TServerResult TUploadFiles::Write(const std::string& path, std::int64_t startByte,
                                  std::string_view bytes, bool last, std::string& reason) {
  std::shared_ptr<File> file;
  std::unique_lock<std::mutex> hold;
  do {  // a file forgotten while this call waited for it is taken afresh
    file = Take(path);
    hold = std::unique_lock(file->lock);
  } while (file->retired);
  struct stat info {};
  bool known = false;
  if (file->fd >= 0 && startByte != 0) {
    // Still the file under that name? One that was removed or replaced is opened afresh.
    known = fstat(file->fd, &info) == 0 && info.st_nlink > 0;
  }
  if (!known) {
    if (file->fd >= 0) close(file->fd);
    // A first block may create the file, and the folder it goes in.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (startByte == 0 && std::filesystem::create_directories(folder, error)) {
      SyncFolder(folder.parent_path());
    }
    if (error) {
      Forget(path, *file);
      reason = "cannot create " + folder.string() + ": " + error.message();
      return srError;
    }
    file->fd = open(path.c_str(),
                    O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (startByte == 0 ? O_CREAT : 0), 0644);
    if (file->fd < 0) {
      const int error = errno;
      Forget(path, *file);
      if (error == ENOENT) {
        reason = GapText(startByte, path);
        return srInvalid;
      }
      reason = "cannot open " + path + ": " + std::strerror(error);
      return srError;
    }
    if (fstat(file->fd, &info) != 0) info = {};
  }

  TServerResult result = srOk;
  if (!S_ISREG(info.st_mode) || info.st_size < startByte) {
    reason = GapText(startByte, path);
    result = srInvalid;
  } else if ((startByte == 0 && ftruncate(file->fd, 0) != 0) ||
             !WriteAll(file->fd, bytes, static_cast<off_t>(startByte))) {
    reason = "cannot write " + path + ": " + std::strerror(errno);
    result = srError;
  } else if (last && !StillNamed(file->fd, path)) {
    reason = "the file " + path + " was moved away before its last block";
    result = srInvalid;
  } else if (last && (fdatasync(file->fd) != 0 ||
                      !SyncFolder(std::filesystem::path(path).parent_path()))) {
    // Once the last block is acknowledged the practice counts the file as delivered, so the
    // whole file and its name are on disk first. Earlier blocks need not be: a transfer that
    // breaks off starts again from the first block, and a gap is refused.
    reason = "cannot save " + path + ": " + std::strerror(errno);
    result = srError;
  }
  if (last || result != srOk) Forget(path, *file);
  return result;
}

}  // namespace z5::dataservice
