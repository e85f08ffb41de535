// The practice policy of the deployment file as the job manager applies it to what the data service
// asks for: real programs started and ended, real files fetched, moved and sent through a real data
// service, real INI files changed, and real links planted on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "client/service/deployment_settings.h"
#include "client/service/file_utils.h"
#include "client/service/z5_errors.h"
#include "platform/ini_profile.h"
#include "tests/client/manager/manager_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/disk_faults.h"
#include "tests/support/loopback_file_server.h"

namespace z5::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class PolicyTest : public ManagerTest {
 protected:
  PolicyTest() {
    for (const char* folder : {"allowed", "other"}) fs::create_directories(temp_ / folder);
    fs::create_symlink(temp_ / "other", temp_ / "allowed/out");
  }
  // Puts a file named `name` on the data service (started already) for DOWNLOAD.
  void Publish(const std::string& name, const std::string& content) {
    WriteFile(temp_ / ("publish/" + name), content);
    Tool({"publish", temp_ / ("publish/" + name)});
  }
  void SetPolicy(const std::string& key, const std::string& value) {
    platform::IniFile(win_ + kDeploymentFileName).WriteString("Policy", key, value);
  }
  // Carries out the next event, which is expected to be refused under `key`: answered 3 with a
  // text that names the key, and logged as an error.
  void ExpectRefused(int id, const std::string& key) {
    EXPECT_THROW(manager_->ProcessPendingEvent(), EZ5PolicyRefusal);
    const std::vector<std::string> answers = Answers(*manager_);
    ASSERT_FALSE(answers.empty());
    EXPECT_THAT(answers.back(), StartsWith(std::to_string(id) + " 3 "));
    EXPECT_THAT(answers.back(), HasSubstr("[Policy] " + key + " in " + win_ + "Z5Deploy.INI does not allow it"));
    const std::string text = answers.back().substr(answers.back().find(" 3 ") + 3);
    EXPECT_THAT(LogOf(), HasSubstr("\"ERROR \",\"" + text + "\""));
  }
  std::string Program(const std::string& folder) {
    return CopyProgram("/bin/sleep", temp_ / (folder + "/z5-policy-" + std::to_string(getpid())));
  }
};

TEST_F(PolicyTest, ShellStartsOnlyProgramsInsideRunProgramsAndNoneThatClimbOut) {
  WriteHosts(1);
  const std::string allowed = CopyProgram("/bin/true", temp_ / "allowed/z5-true");
  CopyProgram("/bin/true", temp_ / "other/z5-true");
  fs::create_symlink("/bin/true", temp_ / "allowed/true-link");
  SetPolicy("RunPrograms", temp_ / "allowed/");
  Make();
  Add(TEventCategory::Command, 1, "SHELL", allowed);
  manager_->ProcessPendingEvent();
  EXPECT_THAT(Answers(*manager_), ElementsAre("1 0 SHELL"));
  int id = 2;
  for (const std::string& refused : {std::string("/bin/true"), std::string("true"), temp_ / "allowed/../other/z5-true",
                                     temp_ / "allowed/out/z5-true", temp_ / "allowed/true-link"}) {
    SCOPED_TRACE(refused);
    Add(TEventCategory::Command, id, "SHELL", refused);
    ExpectRefused(id++, "RunPrograms");
  }
  // Set to nothing, it allows nothing.
  SetPolicy("RunPrograms", "");
  Add(TEventCategory::Command, id, "SHELL", allowed);
  ExpectRefused(id, "RunPrograms");
}

TEST_F(PolicyTest, EndProcessEndsOnlyProgramsInsideEndProcessesAndThenNoneOfTheirName) {
  WriteHosts(1);
  SetPolicy("EndProcesses", temp_ / "allowed");
  Make();
  {
    const std::string program = Program("allowed");
    ChildProcess inside(program, {"30"});
    Add(TEventCategory::Command, 1, "ENDPROCESS", program);
    manager_->ProcessPendingEvent();
    EXPECT_THAT(Answers(*manager_), ElementsAre("1 0 ENDPROCESS"));
    EXPECT_EQ(inside.WaitSignal(), SIGKILL);
  }
  // One instance outside the folder keeps every instance of that name running.
  ChildProcess inside(Program("allowed"), {"30"});
  ChildProcess outside(Program("other"), {"30"});
  Add(TEventCategory::Command, 2, "ENDPROCESS", "z5-policy-" + std::to_string(getpid()));
  ExpectRefused(2, "EndProcesses");
  int status = 0;
  EXPECT_FALSE(inside.TryWait(status));
  EXPECT_FALSE(outside.TryWait(status));
  EXPECT_THAT(Answers(*manager_).back(), HasSubstr(temp_ / "other/z5-policy-"));
}

TEST_F(PolicyTest, GetFileWritesOnlyInsideWriteFolders) {
  WriteHosts(1);
  LoopbackFileServer web;
  web.Serve("/tool.cfg", "fetched");
  SetPolicy("WriteFolders", temp_ / "allowed");
  Make();
  TServiceEvent& allowed = Add(TEventCategory::Command, 1, "GETFILE", temp_ / "allowed/tool.cfg");
  allowed.Param = {web.Url("/tool.cfg")};
  manager_->ProcessPendingEvent();
  EXPECT_THAT(Answers(*manager_), ElementsAre("1 0 GETFILE"));
  EXPECT_EQ(ReadFile(temp_ / "allowed/tool.cfg"), "fetched");
  int id = 2;
  for (const std::string& refused : {temp_ / "other/tool.cfg", temp_ / "allowed/../other/tool.cfg",
                                     temp_ / "allowed/out/tool.cfg"}) {
    SCOPED_TRACE(refused);
    TServiceEvent& event = Add(TEventCategory::Command, id, "GETFILE", refused);
    event.Param = {web.Url("/tool.cfg")};
    ExpectRefused(id++, "WriteFolders");
  }
  EXPECT_TRUE(fs::is_empty(temp_ / "other"));
}

TEST_F(PolicyTest, DownloadAndUploadAreBoundByWriteAndReadFoldersAtOnceAndAgainWhenThePollMovesTheFile) {
  WriteHosts(1);
  StartServer();
  Publish("tool.cfg", "new configuration");
  WriteFile(temp_ / "allowed/report.txt", "to send");
  WriteFile(temp_ / "other/secret.txt", "not to send");
  SetPolicy("WriteFolders", z5_ + ";" + temp_ / "allowed");
  SetPolicy("ReadFolders", temp_ / "allowed");
  Make();
  Add(TEventCategory::Command, 1, "DOWNLOAD", temp_ / "allowed/tool.cfg");
  Add(TEventCategory::Command, 2, "UPLOAD", temp_ / "allowed/report.txt");
  Add(TEventCategory::Command, 3, "DOWNLOAD", temp_ / "allowed/out/tool.cfg");
  Add(TEventCategory::Command, 4, "UPLOAD", temp_ / "allowed/../other/secret.txt");
  manager_->ProcessPendingEvent();
  manager_->ProcessPendingEvent();
  ExpectRefused(3, "WriteFolders");
  ExpectRefused(4, "ReadFolders");
  // A folder that became a link after the command was taken on is refused as the poll writes.
  fs::create_directories(temp_ / "allowed/later");
  Add(TEventCategory::Command, 5, "DOWNLOAD", temp_ / "allowed/later/tool.cfg");
  manager_->ProcessPendingEvent();
  fs::remove(temp_ / "allowed/later");
  fs::create_symlink(temp_ / "other", temp_ / "allowed/later");
  EXPECT_THAT(Queue(), ElementsAre("Response 3 s0 out", "Response 4 s0 out", "Command 1 s1 out", "Command 2 s1 out",
                                   "Command 5 s1 out"));
  Poll();
  EXPECT_EQ(ReadFile(temp_ / "allowed/tool.cfg"), "new configuration");
  EXPECT_FALSE(fs::exists(temp_ / "other/tool.cfg"));
  for (int i = 0; i < 3; ++i) {
    try {
      manager_->ProcessPendingEvent();
    } catch (const EZ5ClientError&) {
    }
  }
  const std::vector<std::string> answers = Answers(*manager_);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], "1 0 DOWNLOAD");
  EXPECT_EQ(answers[1], "2 0 UPLOAD");
  EXPECT_THAT(answers[2], StartsWith("5 3 EZ5PolicyRefusal: The file " + temp_ / "allowed/later/tool.cfg" + " is refused"));
  EXPECT_THAT(answers[2], HasSubstr("[Policy] WriteFolders"));
}

TEST_F(PolicyTest, ConfigChangesOnlyTheFilesOfConfigFiles) {
  WriteHosts(1);
  SetPolicy("ConfigFiles", "Z5DataClient.INI;" + temp_ / "allowed");
  Make();
  TServiceEvent& client = Add(TEventCategory::Config, 1, "z5dataclient.ini", "Main");
  client.Param = {"MaxReportRetries=5"};
  manager_->ProcessPendingEvent();
  EXPECT_EQ(config_->MaxReportRetries(), 5);
  TServiceEvent& listed = Add(TEventCategory::Config, 2, temp_ / "allowed/Tool.INI", "Section");
  listed.Param = {"Key=V"};
  manager_->ProcessPendingEvent();
  EXPECT_EQ(platform::IniFile(temp_ / "allowed/Tool.INI").ReadString("Section", "Key", ""), "V");
  EXPECT_THAT(Answers(*manager_), ElementsAre("1 0 z5dataclient.ini", "2 0 " + temp_ / "allowed/Tool.INI"));
  int id = 3;
  for (const std::string& refused : {std::string("QKHosts.INI"), temp_ / "allowed/../other/Tool.INI",
                                     temp_ / "allowed/out/Tool.INI"}) {
    SCOPED_TRACE(refused);
    TServiceEvent& event = Add(TEventCategory::Config, id, refused, "Section");
    event.Param = {"Key=V"};
    ExpectRefused(id++, "ConfigFiles");
  }
  EXPECT_TRUE(fs::is_empty(temp_ / "other"));
  EXPECT_THAT(ReadFile(win_ + "QKHosts.INI"), ::testing::Not(HasSubstr("Key=V")));
}

// Whatever the policy says, even "*", no Config event reaches the deployment or the registry file.
TEST_F(PolicyTest, ConfigNeverChangesTheDeploymentOrRegistryFile) {
  WriteHosts(1);
  WriteFile(win_ + "registry.ini", "[HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32]\n@=/usr/lib/good.so\n");
  fs::create_symlink(win_, temp_ / "allowed/win");
  for (const char* policy : {"", "*"}) {
    SCOPED_TRACE(policy);
    if (*policy != '\0') SetPolicy("ConfigFiles", policy);
    const std::string deployment = ReadFile(win_ + "Z5Deploy.INI");
    Make();
    int id = 1;
    for (const std::string& target :
         {std::string("Z5Deploy.INI"), std::string("z5deploy.ini"), std::string("REGISTRY.INI"), win_ + "registry.ini",
          win_ + "../win/Z5Deploy.INI", std::string("sub/../registry.ini"), temp_ / "allowed/win/Z5Deploy.INI"}) {
      SCOPED_TRACE(target);
      TServiceEvent& event = Add(TEventCategory::Config, id, target, "Policy");
      event.Param = {"RunPrograms=*"};
      EXPECT_THROW(manager_->ProcessPendingEvent(), EZ5PolicyRefusal);
      const std::string named = target.front() == '/' ? target : win_ + target;
      EXPECT_THAT(Answers(*manager_).back(), StartsWith(std::to_string(id++) + " 3 The INI file " + named + " is refused"));
    }
    EXPECT_THAT(LogOf(), HasSubstr("no Config event may change it"));
    EXPECT_EQ(ReadFile(win_ + "Z5Deploy.INI"), deployment);
    EXPECT_THAT(ReadFile(win_ + "registry.ini"), HasSubstr("@=/usr/lib/good.so\n"));
    Drop();
  }
}

// ---- Files written on the service's word follow no planted link ---------------------------------

TEST_F(PolicyTest, ADownloadReplacesLinksPlantedInItsPlaceAndGoesThroughNoLinkedFolder) {
  WriteHosts(1);
  StartServer();
  Publish("tool.cfg", "new configuration");
  WriteFile(temp_ / "other/victim", "not yours");
  Make();
  const std::string practice = z5_ + "Practice1/";
  // In the trash folder, where the download lands first, and at the destination.
  fs::create_symlink(temp_ / "other/victim", practice + "Temp/tool.cfg");
  fs::create_directories(practice + "Tools");
  fs::create_symlink(temp_ / "other/victim", practice + "Tools/tool.cfg");
  Add(TEventCategory::Command, 1, "DOWNLOAD", practice + "Tools/tool.cfg");
  // A linked folder inside the practice folder.
  fs::create_symlink(temp_ / "other", practice + "Linked");
  Add(TEventCategory::Command, 2, "DOWNLOAD", practice + "Linked/tool.cfg");
  manager_->ProcessPendingEvent();
  manager_->ProcessPendingEvent();
  Poll();
  manager_->ProcessPendingEvent();
  EXPECT_THROW(manager_->ProcessPendingEvent(), EZ5ClientError);
  const std::vector<std::string> answers = Answers(*manager_);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "1 0 DOWNLOAD");
  EXPECT_THAT(answers[1], HasSubstr("is reached through the link " + practice + "Linked inside " + z5_ + "Practice1"));
  EXPECT_EQ(ReadFile(temp_ / "other/victim"), "not yours");
  EXPECT_FALSE(fs::is_symlink(practice + "Tools/tool.cfg"));
  EXPECT_EQ(ReadFile(practice + "Tools/tool.cfg"), "new configuration");
  EXPECT_FALSE(fs::exists(temp_ / "other/tool.cfg"));
}

TEST_F(PolicyTest, ALinkedTrashOrArchiveFolderIsRefusedInsideThePracticeFolder) {
  WriteHosts(1);
  Make();
  const std::string practice = z5_ + "Practice1/";
  WriteFile(practice + "Temp/A81001_7.ZIP", "archive");
  fs::create_symlink(temp_ / "other", practice + "Z5Archive");
  try {
    MoveFileBeside(practice + "Temp/A81001_7.ZIP", practice + "Z5Archive/", "A81001_7.ZIP", practice);
    FAIL() << "moved through the link";
  } catch (const platform::Exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("is reached through the link " + practice + "Z5Archive"));
  }
  EXPECT_TRUE(fs::is_empty(temp_ / "other"));
  Drop();
  // The trash folder itself: reported at start, and nothing lands in the folder it points to.
  fs::remove_all(practice + "Temp");
  fs::create_symlink(temp_ / "other", practice + "Temp");
  Make();
  EXPECT_THAT(LogOf(), HasSubstr("Cannot create the folder " + practice + "Temp/: "));
  EXPECT_THAT(LogOf(), HasSubstr("is reached through the link " + practice + "Temp"));
  // A report is not run into it: answered as a query that could not start.
  TServiceEvent& report = Add(TEventCategory::Report, 7, "Diabetes audit", "A81001_7");
  EXPECT_ANY_THROW(manager_->RunQuery(report));
  EXPECT_THAT(Answers(*manager_), ElementsAre(StartsWith("7 4 ")));
  EXPECT_THAT(Answers(*manager_)[0], HasSubstr("is reached through the link " + practice + "Temp"));
  EXPECT_TRUE(fs::is_empty(temp_ / "other"));
}

// The sibling client hands over files, not links: a link in the incoming folder is not read.
TEST_F(PolicyTest, ALinkInTheIncomingFolderIsNotReadNorSent) {
  WriteHosts(1);
  WriteFile(temp_ / "other/secret.log", "a,b,c\n");
  WriteFile(z5_ + "incoming/real.log", "x,y,z\n");
  fs::create_symlink(temp_ / "other/secret.log", z5_ + "incoming/planted.log");
  Make();
  manager_->ScanIncomingLogs();
  std::vector<std::string> titles;
  {
    TLockedEventList events(manager_->Events());
    for (const auto& e : *events) titles.push_back(e->CategoryName() + " " + e->Title);
  }
  EXPECT_THAT(titles, ElementsAre("FileMessage z"));
  EXPECT_EQ(ReadFile(temp_ / "other/secret.log"), "a,b,c\n");
}

TEST_F(PolicyTest, AFolderOrClientFileEveryUserMayWriteStopsTheStart) {
  struct Case {
    std::string path;
    std::string what;
  };
  WriteHosts(2);
  for (const Case& c : {Case{z5_, "The program folder"}, Case{z5_ + "Practice2", "The practice folder"},
                        Case{ClientFile(1), "The client file"}}) {
    SCOPED_TRACE(c.path);
    struct stat st {};
    ASSERT_EQ(stat(c.path.c_str(), &st), 0);
    ASSERT_EQ(chmod(c.path.c_str(), (st.st_mode & 07777) | S_IWOTH), 0);
    try {
      Make();
      FAIL() << "started";
    } catch (const EZ5ClientError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.what + " "));
      EXPECT_THAT(e.what(), HasSubstr("may be written by every user"));
    }
    Drop();
    ASSERT_EQ(chmod(c.path.c_str(), st.st_mode & 07777), 0);
  }
  EXPECT_NO_THROW(Make());
}

// ---- Installed downloads are on disk before they are answered -----------------------------------

TEST_F(PolicyTest, ADownloadOrGetFileThatCannotBeFlushedToDiskIsAnsweredFailedAndLeavesTheOldFile) {
  Z5_UNDER_DISK_FAULTS();
  WriteHosts(1);
  StartServer();
  Publish("tool.cfg", "new configuration");
  LoopbackFileServer web;
  web.Serve("/tool.cfg", "fetched");
  const std::string installed = temp_ / "allowed/tool.cfg";
  WriteFile(installed, "old configuration");
  Make();
  DiskFaults::FailFlushes(temp_ / "allowed/", EIO);
  TServiceEvent& getFile = Add(TEventCategory::Command, 1, "GETFILE", installed);
  getFile.Param = {web.Url("/tool.cfg")};
  EXPECT_THROW(manager_->ProcessPendingEvent(), EZ5ClientError);
  EXPECT_THAT(Answers(*manager_), ElementsAre("1 3 Failed to download " + installed + " from " + web.Url("/tool.cfg")));
  EXPECT_EQ(ReadFile(installed), "old configuration");
  Add(TEventCategory::Command, 2, "DOWNLOAD", installed);
  manager_->ProcessPendingEvent();
  Poll();
  EXPECT_THROW(manager_->ProcessPendingEvent(), EZ5ClientError);
  EXPECT_GT(DiskFaults::Injected(), 0);
  DiskFaults::Clear();
  const std::vector<std::string> answers = Answers(*manager_);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_THAT(answers[0], StartsWith("2 3 "));
  EXPECT_THAT(answers[0], HasSubstr("fsync"));
  EXPECT_EQ(ReadFile(installed), "old configuration");
}

}  // namespace
}  // namespace z5::testing
