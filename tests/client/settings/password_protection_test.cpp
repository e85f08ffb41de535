#include "client/settings/password_protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "settings_fixture.h"

namespace z5 {
namespace {

using PasswordProtection = testing::SettingsTest;
namespace fs = std::filesystem;

TEST_F(PasswordProtection, SealsUnderAPrivateMachineKey) {
  const std::string keyFile = win_ + kMachineKeyFileName;
  EXPECT_FALSE(fs::exists(keyFile));
  const std::string sealed = ProtectPassword("tulip7box");
  EXPECT_TRUE(IsProtectedPassword(sealed));
  EXPECT_EQ(sealed.find("tulip"), std::string::npos);
  EXPECT_EQ(fs::file_size(keyFile), 32u);
  EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(ProtectPassword("tulip7box"), sealed);  // a fresh nonce every time
  EXPECT_EQ(UnprotectPassword(sealed), "tulip7box");

  for (const std::string plain : {"", "x", "with blanks and = signs", "caf\xC3\xA9"}) {
    EXPECT_EQ(UnprotectPassword(ProtectPassword(plain)), plain);
  }
  // Plain values read as they stand.
  EXPECT_FALSE(IsProtectedPassword("tulip7box"));
  EXPECT_EQ(UnprotectPassword("tulip7box"), "tulip7box");
  EXPECT_EQ(UnprotectPassword(""), "");
}

TEST_F(PasswordProtection, DamagedOrForeignValuesDoNotOpen) {
  const std::string sealed = ProtectPassword("secret");
  std::string tampered = sealed;
  char& body = tampered[std::string(kProtectedPasswordPrefix).size() + 20];  // inside the nonce or text
  body = body == 'A' ? 'B' : 'A';
  const std::string prefix = kProtectedPasswordPrefix;
  for (const std::string& bad : {tampered, prefix, prefix + "!!!!", prefix + "AAAA"}) {
    EXPECT_THROW(UnprotectPassword(bad), EPasswordProtectionError) << bad;
  }
  fs::remove(win_ + kMachineKeyFileName);  // another machine: a new key
  EXPECT_THROW(UnprotectPassword(sealed), EPasswordProtectionError);
}

TEST_F(PasswordProtection, ConcurrentFirstUsesAgreeOnOneKey) {
  std::vector<std::string> sealed(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([&sealed, i] { sealed[i] = ProtectPassword("p" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < sealed.size(); ++i) {
    EXPECT_EQ(UnprotectPassword(sealed[i]), "p" + std::to_string(i));
  }
}

}  // namespace
}  // namespace z5
