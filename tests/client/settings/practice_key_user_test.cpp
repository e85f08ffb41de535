// The service password sealed on a packaged layout, by ordinary users: a root-owned Windows folder
// (where no key can be made), and a practice folder of the practice's group (set-group-ID, closed to
// others) in which the first user of the practice makes the practice key. Each user runs in a child
// process of its own (root changes to it first); the test needs root for that and skips otherwise.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "client/service/service_event.h"
#include "client/settings/password_protection.h"
#include "platform/ini_profile.h"
#include "settings_fixture.h"

namespace z5::testing {
namespace {

// The practice's group and two of its users; nobody's ids, and two beside them.
constexpr gid_t kPracticeGroup = 65534;
constexpr uid_t kFirstUser = 65534;
constexpr uid_t kSecondUser = 65533;

class PracticeKeyUserTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    folder_ = z5_ + "Practice1/";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as the practice's users";
    // As the package and the operators' guide lay it out: root's folders, the practice's own.
    for (const std::string& folder : {root_, win_, z5_}) ::chmod(folder.c_str(), 0755);
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(::chown(folder_.c_str(), 0, kPracticeGroup), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 02770), 0);
    WriteHosts(1);
  }

  // Runs `body` as `user` of the practice's group; answers its exit code (0: all went as expected).
  static int As(uid_t user, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kPracticeGroup) != 0 || ::setuid(user) != 0) ::_exit(100);
      int code = 101;
      try {
        code = body();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TServiceEvent PasswordChange(const std::string& password, int id) const {
    TServiceEvent event;
    event.Category = TEventCategory::Config;
    event.ID = id;
    event.Title = "Z5DataClient.INI";
    event.Data = "Service";
    event.Param = {"Password=" + password};
    return event;
  }

  std::string folder_;
};

TEST_F(PracticeKeyUserTest, AnOrdinaryUserSealsThePasswordAndTheOtherUsersOfThePracticeOpenIt) {
  // The first user: a password from the service, one set by the client, a Config event still
  // queued, and a CLEAR.
  EXPECT_EQ(As(kFirstUser,
               [&] {
                 auto config = MakeConfig();
                 TServiceEvent change = PasswordChange("fromservice", 41);
                 bool events = false, outputs = false;
                 config->ApplyIniChanges(change, events, outputs);
                 if (config->Password() != "fromservice") return 1;
                 config->SetPassword("s3cond-pass");
                 TServiceEvents queued;
                 queued.push_back(std::make_unique<TServiceEvent>(PasswordChange("queued-pass", 42)));
                 config->WritePendingEvents(queued);
                 if (!config->ResetIni(true)) return 2;
                 config->WritePendingEvents(queued);
                 return config->Password() == "s3cond-pass" ? 0 : 3;
               }),
            0);
  const std::string clientFile = ReadFile(ClientFileOf(1));
  EXPECT_NE(clientFile.find("Password=" + std::string(kProtectedPasswordPrefix)), std::string::npos) << clientFile;
  for (const char* plain : {"fromservice", "s3cond-pass", "queued-pass"}) {
    EXPECT_EQ(clientFile.find(plain), std::string::npos) << plain << " in the clear:\n" << clientFile;
  }
  EXPECT_FALSE(std::filesystem::exists(win_ + kMachineKeyFileName));
  struct stat keyInfo {};
  ASSERT_EQ(::stat((folder_ + kPracticeKeyFileName).c_str(), &keyInfo), 0);
  EXPECT_EQ(keyInfo.st_uid, kFirstUser);
  EXPECT_EQ(keyInfo.st_gid, kPracticeGroup);
  EXPECT_EQ(keyInfo.st_mode & 07777, 0640u);  // the practice's users read it, nobody else

  // Another user of the practice opens both with the practice key, the stored password and the
  // queued one (the client file's own mode, which lets staff share it, is the packaging's).
  const platform::IniFile ini(ClientFileOf(1));
  const std::string stored = ini.ReadString("Service", "Password", "");
  TServiceEvent pending;
  pending.SetAsText(ini.ReadString("PendingEvents", "42", ""));
  ASSERT_EQ(pending.Param.size(), 1u);
  const std::string queued = pending.Param[0].substr(pending.Param[0].find('=') + 1);
  EXPECT_TRUE(IsProtectedPassword(queued)) << queued;
  const std::string key = folder_ + kPracticeKeyFileName;
  EXPECT_EQ(As(kSecondUser,
               [&] {
                 if (UnprotectPassword(stored, key) != "s3cond-pass") return 1;
                 return UnprotectPassword(queued, key) == "queued-pass" ? 0 : 2;
               }),
            0);
}

}  // namespace
}  // namespace z5::testing
