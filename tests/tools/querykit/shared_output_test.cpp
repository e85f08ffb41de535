// What the suite writes holds patient data and is shared by the users of the practice's group: the
// results and the practice database are closed to other users (and in the group's set-group-ID
// folder the group's to rewrite), and the folders the first run makes stay open to the group (with
// the group and set-group-ID bit of the suite's folder), whatever the umask of whoever runs first.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "runner_fixture.h"

namespace cvqk::testing {
namespace {

// A group this process may give its files: a supplementary one where there is one, so that the
// group handed down differs from the one a new file would get anyway.
gid_t PracticeGroup() {
  std::vector<gid_t> groups(static_cast<size_t>(::getgroups(0, nullptr)) + 1);
  groups.resize(static_cast<size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
  for (const gid_t group : groups) {
    if (group != ::getegid()) return group;
  }
  return ::getegid();
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

class SharedOutputTest : public RunnerTest {
 protected:
  SharedOutputTest() : umask_(::umask(022)) {}
  ~SharedOutputTest() override { ::umask(umask_); }

 private:
  mode_t umask_;
};

TEST_F(SharedOutputTest, ResultsAreClosedToOthersAndNewFoldersStayOpenToThePracticesGroup) {
  // The guide's set-up: the suite's folder belongs to the practice's group, set-group-ID.
  const std::string folder = suite_.Settings().SuiteFolder();
  const gid_t group = PracticeGroup();
  ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
  ASSERT_EQ(runner_->SetLogLevel(2), S_OK);

  ASSERT_TRUE(Login("A81001").ok);
  ASSERT_TRUE(RunQuery(kHypertensionOver65, std::vector{Element("Audit Date", "Date", "20261201")}));
  const std::string output = OutputFile(kHypertensionOver65);

  struct Case {
    std::string path;
    mode_t mode;  // permission bits and set-group-ID
  };
  const Case cases[] = {
      {folder + "Output", S_ISGID | 0770},
      {folder + "Output/A81001", S_ISGID | 0770},
      {output, 0660},
      {folder + "Logs", S_ISGID | 0770},
      {suite_.Settings().LogFile(), 0660},
      {practice_, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const struct stat st = Stat(c.path);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    if (c.path != practice_) {
      EXPECT_EQ(st.st_gid, group);
    }
  }
  EXPECT_NE(ReadFile(suite_.Settings().LogFile()).find(",INFO,Query "), std::string::npos);

  // A folder that exists keeps the mode its owner gave it (here no longer set-group-ID, so no longer
  // the group's to write in); the next result in it is closed to others as well.
  ASSERT_EQ(::chmod((folder + "Output/A81001").c_str(), 0750), 0);
  ASSERT_TRUE(RunQuery(kHypertensionOver65, std::vector{Element("Audit Date", "Date", "20261201")}));
  EXPECT_EQ(Stat(folder + "Output/A81001").st_mode & 07777, 0750u);
  EXPECT_EQ(Stat(OutputFile(kHypertensionOver65)).st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace cvqk::testing
