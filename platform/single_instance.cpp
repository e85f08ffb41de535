/*
 * Implements the single-instance lock as an open-file-description write lock over the whole lock
 * file in RuntimeFolder. The first constructor opens or creates the file and tries the lock
 * without waiting. The second adopts a descriptor kept open across exec, after checking that it is
 * the same file. Failures are recorded in errorCode_ and errorText_ through PathOrError and Failed
 * rather than thrown. IsSingleInstanceRunning only tests the lock, through F_OFD_GETLK on a
 * read-only descriptor.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace z5::platform {
namespace {

[[noreturn]] void Fail(int code, const std::string& what) {
  throw std::system_error(code, std::generic_category(), what);
}

std::string LockFilePath(const std::string& name) { return RuntimeFolder() + name; }

// l_start and l_len stay 0, which covers the whole file however long it grows.
struct flock WholeFileWriteLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

std::string RuntimeFolder(const std::string& fallbackParent) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/') {
    std::string folder = xdg;
    // The '/' is added so that names can be appended: "/run/user/1000" becomes "/run/user/1000/".
    if (folder.back() != '/') folder += '/';
    return folder;
  }
  // With euid 1000 and the default parent, the fallback is "/tmp/z5-1000".
  const std::string folder = fallbackParent + "/z5-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) Fail(errno, "mkdir " + folder);
  // Whoever could write this folder could swap the lock file, so it must be ours alone.
  struct stat info {};
  // lstat does not follow a link planted under that name, so such a link fails the folder check.
  if (lstat(folder.c_str(), &info) != 0) Fail(errno, "lstat " + folder);
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
    Fail(EPERM, "unsafe runtime folder " + folder);
  }
  return folder + "/";
}

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
  const std::string path = PathOrError(name);
  if (path.empty()) return;
  // O_NOFOLLOW refuses a link in place of the lock file.
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    Failed(errno, "open " + path);
    return;
  }
  struct flock lock = WholeFileWriteLock();
  // F_OFD_SETLK never waits. EINTR is retried, and EAGAIN or EACCES means another holder has the
  // lock.
  while (fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) {
      outcome_ = Outcome::kAlreadyRunning;
    } else {
      Failed(errno, "lock " + path);
    }
    close(fd_);
    fd_ = -1;
    return;
  }
  outcome_ = Outcome::kAcquired;
}

SingleInstanceLock::SingleInstanceLock(int fd, const std::string& name) {
  const std::string path = PathOrError(name);
  if (path.empty()) return;
  struct stat held {}, file {};
  // The descriptor's device and inode must match the file now at the path, so an unrelated
  // descriptor number is refused.
  if (fd < 0 || fstat(fd, &held) != 0 || lstat(path.c_str(), &file) != 0 || !S_ISREG(held.st_mode) ||
      held.st_dev != file.st_dev || held.st_ino != file.st_ino) {
    Failed(EBADF, "take over the lock " + path);
    return;
  }
  // Our own lock does not conflict with itself: this succeeds when the description holds it already.
  struct flock lock = WholeFileWriteLock();
  while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) {
      outcome_ = Outcome::kAlreadyRunning;
    } else {
      Failed(errno, "lock " + path);
    }
    return;
  }
  // The adopted descriptor gets close-on-exec again, like one opened by the first constructor.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fd_ = fd;
  outcome_ = Outcome::kAcquired;
}

int SingleInstanceLock::KeepAcrossExec() {
  // Clearing FD_CLOEXEC lets the descriptor and its lock survive exec, so the next image can pass
  // the number to the second constructor.
  if (fd_ >= 0) fcntl(fd_, F_SETFD, 0);
  return fd_;
}

std::string SingleInstanceLock::PathOrError(const std::string& name) {
  try {
    return LockFilePath(name);
  } catch (const std::system_error& e) {
    errorCode_ = e.code().value();
    errorText_ = e.what();
    return {};
  }
}

void SingleInstanceLock::Failed(int code, const std::string& what) {
  errorCode_ = code;
  errorText_ = what + ": " + std::strerror(code);
}

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool IsSingleInstanceRunning(const std::string& name) {
  std::string path;
  try {
    path = LockFilePath(name);
  } catch (const std::system_error&) {
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock lock = WholeFileWriteLock();
  // F_OFD_GETLK sets l_type to F_UNLCK when the write lock could be placed, that is, when nobody
  // holds a conflicting lock. A missing lock file already returned false above.
  const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace z5::platform
