/*
 * Tests TGioNetworkDrives, which keeps each connected drive as a symlink named after the drive
 * letter inside the folder it is given. ShareUri turns backslash and double-slash share names into
 * smb URIs and passes URIs with a scheme through. Cancelling a drive removes its link, and a
 * failed connection reports an error and a message and leaves no link.
 */
#include "platform/network_drives.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace z5::platform {
namespace {

namespace fs = std::filesystem;

class GioNetworkDrives : public ::testing::Test {
 protected:
  z5::testing::TempFolder temp_;
  // Declared after temp_, so it is initialised once temp_ exists.
  std::string folder_ = temp_.path() + "/";
};

TEST_F(GioNetworkDrives, ShareUris) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\server\\share", "smb://server/share"},
      {"\\\\server\\share\\dir\\sub", "smb://server/share/dir/sub"},
      {"//server/share", "smb://server/share"},
      {"smb://server/share", "smb://server/share"},
      {"sftp://host/path", "sftp://host/path"},
  };
  for (const auto& [remote, uri] : cases) EXPECT_EQ(TGioNetworkDrives::ShareUri(remote), uri);
}

TEST_F(GioNetworkDrives, CancelWithoutAConnectionIsNotConnected) {
  TGioNetworkDrives drives(folder_);
  // No link named X: exists, so there is nothing to cancel.
  EXPECT_EQ(drives.CancelConnection("X:").error, kErrorNotConnected);

  // A link whose mount is gone is simply removed.
  fs::create_symlink(folder_ + "gone", folder_ + "Y:");
  // The link's target was never created, so it dangles, yet cancelling still succeeds and removes
  // it.
  EXPECT_EQ(drives.CancelConnection("Y:").error, 0);
  // symlink_status looks at the link itself; plain status would follow the dangling target and say
  // nothing about the link.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder_ + "Y:")));
}

TEST_F(GioNetworkDrives, UnreachableShareFailsWithAMessageAndNoLink) {
  TGioNetworkDrives drives(folder_);
  // The reserved .invalid name can never resolve, so the connection fails without depending on the
  // network.
  const NetworkDriveResult result = drives.AddConnection("\\\\nonexistent.invalid\\share", "Z:");
  EXPECT_NE(result.error, 0);
  EXPECT_FALSE(result.message.empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ + "Z:")));
}

}  // namespace
}  // namespace z5::platform
