/*
 * Tests password sealing. ProtectPassword seals a value under a key file; on first use it creates
 * that file with 32 bytes, readable by owner and group. Each seal uses a fresh nonce.
 * UnprotectPassword opens sealed values and returns plain ones as they are. It throws
 * EPasswordProtectionError on tampered, malformed or unsealable values, on a missing key, and on a
 * key that others may read or write. Values sealed under the Windows folder's machine key still
 * open. Threads making the first key at once end up sharing one key.
 */
#include "client/settings/password_protection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "settings_fixture.h"

namespace z5 {
namespace {

namespace fs = std::filesystem;

class PasswordProtection : public testing::SettingsTest {
 protected:
  // The practice folder is created but its key is not, so the first ProtectPassword in each test
  // makes it.
  void SetUp() override {
    SettingsTest::SetUp();
    folder_ = z5_ + "Practice1/";
    key_ = folder_ + kPracticeKeyFileName;
    fs::create_directories(folder_);
  }
  std::string folder_;
  std::string key_;
};

TEST_F(PasswordProtection, SealsUnderAKeyOfThePracticeThatItsGroupMayRead) {
  // The key sits beside the practice's INI file, under kPracticeKeyFileName.
  EXPECT_EQ(PracticeKeyFileOf(folder_ + "Z5DataClient.INI"), key_);
  EXPECT_FALSE(fs::exists(key_));
  const std::string sealed = ProtectPassword("tulip7box", key_);
  EXPECT_TRUE(IsProtectedPassword(sealed));
  EXPECT_EQ(sealed.find("tulip"), std::string::npos);
  EXPECT_EQ(fs::file_size(key_), 32u);
  // Exactly owner read/write and group read, with nothing for others.
  EXPECT_EQ(fs::status(key_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(win_ + kMachineKeyFileName));  // nothing in the Windows folder
  EXPECT_NE(ProtectPassword("tulip7box", key_), sealed);  // a fresh nonce every time
  EXPECT_EQ(UnprotectPassword(sealed, key_), "tulip7box");

  for (const std::string plain : {"", "x", "with blanks and = signs", "caf\xC3\xA9"}) {
    EXPECT_EQ(UnprotectPassword(ProtectPassword(plain, key_), key_), plain);
  }
  // Plain values read as they stand.
  EXPECT_FALSE(IsProtectedPassword("tulip7box"));
  EXPECT_EQ(UnprotectPassword("tulip7box", key_), "tulip7box");
  EXPECT_EQ(UnprotectPassword("", key_), "");
}

TEST_F(PasswordProtection, DamagedOrForeignValuesDoNotOpen) {
  const std::string sealed = ProtectPassword("secret", key_);
  std::string tampered = sealed;
  // Flips one character 20 past the prefix, choosing between A and B so it always changes.
  char& body = tampered[std::string(kProtectedPasswordPrefix).size() + 20];  // inside the nonce or text
  body = body == 'A' ? 'B' : 'A';
  const std::string prefix = kProtectedPasswordPrefix;
  // "!!!!" is not valid encoding, and "AAAA" is too short to hold a sealed value.
  for (const std::string& bad : {tampered, prefix + "!!!!", prefix + "AAAA"}) {
    EXPECT_THROW(UnprotectPassword(bad, key_), EPasswordProtectionError) << bad;
  }
  try {
    // UnsealablePassword marks a value that could not be sealed, and it must fail with its own
    // message.
    UnprotectPassword(UnsealablePassword(), key_);
    ADD_FAILURE() << "opened";
  } catch (const EPasswordProtectionError& e) {
    EXPECT_STREQ(e.what(), "The password could not be sealed when it came, so it was not kept");
  }
  fs::remove(key_);  // another practice: a new key
  // Without the key file, an old value throws instead of opening.
  EXPECT_THROW(UnprotectPassword(sealed, key_), EPasswordProtectionError);
}

// A key every user may read or replace would protect nothing.
TEST_F(PasswordProtection, AKeyOpenToEveryUserIsRefused) {
  const std::string sealed = ProtectPassword("secret", key_);
  for (const fs::perms open : {fs::perms::others_read, fs::perms::others_write}) {
    // Each open permission is added, both calls must refuse the key, and the permission is then
    // removed so that the next round and the final check see the key as before.
    fs::permissions(key_, open, fs::perm_options::add);
    EXPECT_THROW(ProtectPassword("secret", key_), EPasswordProtectionError);
    EXPECT_THROW(UnprotectPassword(sealed, key_), EPasswordProtectionError);
    fs::permissions(key_, open, fs::perm_options::remove);
  }
  EXPECT_EQ(UnprotectPassword(sealed, key_), "secret");
}

// Values an earlier version sealed under the Windows folder's key still open.
TEST_F(PasswordProtection, AValueSealedUnderTheEarlierMachineKeyStillOpens) {
  const std::string sealed = ProtectPassword("earlier", win_ + kMachineKeyFileName);
  // Asked with the practice key, the value still opens through the machine key; once that key is
  // gone it throws.
  EXPECT_EQ(UnprotectPassword(sealed, key_), "earlier");
  fs::remove(win_ + kMachineKeyFileName);
  EXPECT_THROW(UnprotectPassword(sealed, key_), EPasswordProtectionError);
}

TEST_F(PasswordProtection, ConcurrentFirstUsesAgreeOnOneKey) {
  std::vector<std::string> sealed(4);
  std::vector<std::thread> threads;
  // Four threads seal at once before any key exists; if each made its own key, some values would
  // fail to open below.
  for (size_t i = 0; i < sealed.size(); ++i) {
    threads.emplace_back([this, &sealed, i] { sealed[i] = ProtectPassword("p" + std::to_string(i), key_); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < sealed.size(); ++i) {
    EXPECT_EQ(UnprotectPassword(sealed[i], key_), "p" + std::to_string(i));
  }
}

}  // namespace
}  // namespace z5
