#pragma once

#include <string>

namespace z5::platform {

// The answer of a cancel for a device that has no connection; callers that only want the device
// free treat it as success.
inline constexpr int kErrorNotConnected = 2250;

// Outcome of one network drive operation: error 0 is success, otherwise `message` says why.
struct NetworkDriveResult {
  int error = 0;
  std::string message;
};

// Connections of local device names ("X:") to remote shares ("\\server\share").
class INetworkDrives {
 public:
  virtual ~INetworkDrives() = default;
  // Drops the device's connection, forced even while files on it are open.
  virtual NetworkDriveResult CancelConnection(const std::string& device) = 0;
  // Connects the remote share to the device with the current user's own credentials; the
  // connection is not restored at the next log-on.
  virtual NetworkDriveResult AddConnection(const std::string& remote, const std::string& device) = 0;
};

// The Linux form: the share is mounted through GVfs (`gio mount`) and the device is a symbolic link
// named after it in `linkFolder` (the program folder) that points into the mount.
class TGioNetworkDrives : public INetworkDrives {
 public:
  explicit TGioNetworkDrives(std::string linkFolder);
  NetworkDriveResult CancelConnection(const std::string& device) override;
  NetworkDriveResult AddConnection(const std::string& remote, const std::string& device) override;

  // "\\server\share\dir" -> "smb://server/share/dir"; a text that already names a scheme is kept.
  static std::string ShareUri(const std::string& remote);

 private:
  std::string LinkPath(const std::string& device) const;
  std::string linkFolder_;
};

}  // namespace z5::platform
