#pragma once

#include <string>

namespace z5::platform {

// The name under which the data client runs as a single instance; the guardian probes it.
inline constexpr char kDataClientMutexName[] = "3652EC2AE6794606964E11B85FDCBA1F";

// A named, system-wide "mutex" that tells whether a program runs: an open-file-description lock
// (fcntl) on a file of that name in the user's runtime folder. The lock is held while this object
// lives and goes with the process however it ends, so a crash never leaves it behind; the file
// itself stays and means nothing on its own. Child processes started with exec do not inherit it.
class SingleInstanceLock {
 public:
  enum class Outcome {
    kAcquired,        // this object holds the lock
    kAlreadyRunning,  // another holder has it
    kFailed,          // the lock could not be tried; ErrorCode() tells why
  };

  explicit SingleInstanceLock(const std::string& name = kDataClientMutexName);
  // Takes over the lock that this process image inherited from the image before it (an exec in
  // place): `fd` counts only when it is the lock file of `name` and its lock can be held on it, so a
  // number that names anything else never passes for the lock.
  SingleInstanceLock(int fd, const std::string& name);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  Outcome Result() const { return outcome_; }
  bool Acquired() const { return outcome_ == Outcome::kAcquired; }
  // The system error (errno) of a failure, 0 otherwise.
  int ErrorCode() const { return errorCode_; }
  // A failure as a person reads it: what could not be done, on which path, and the system's reason.
  const std::string& ErrorText() const { return errorText_; }
  // The lock is to outlive an exec of this process: its descriptor, kept open across exec.
  int KeepAcrossExec();

 private:
  // The lock file's path; empty, with the error noted, when the runtime folder is not to be had.
  std::string PathOrError(const std::string& name);
  void Failed(int code, const std::string& what);

  int fd_ = -1;
  Outcome outcome_ = Outcome::kFailed;
  int errorCode_ = 0;
  std::string errorText_;
};

// Whether someone holds the lock of `name`, found without taking it and without creating the lock file,
// so a probe never keeps the lock alive nor stops a holder from starting.
bool IsSingleInstanceRunning(const std::string& name = kDataClientMutexName);

// The folder of the lock files: $XDG_RUNTIME_DIR, or else a private folder "z5-<uid>" under
// `fallbackParent` (normally /tmp), created with mode 0700. An existing fallback folder is used only
// when it is a real folder owned by this user that neither group nor others may write; otherwise,
// or when it cannot be created, this throws std::system_error.
std::string RuntimeFolder(const std::string& fallbackParent = "/tmp");

}  // namespace z5::platform
