// The practice policy read from a real [Policy] section and checked against real files, folders and
// links: what each key allows, and the paths that only seem to lie inside an allowed folder.
#include "client/policy/practice_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "client/policy/protected_files.h"
#include "client/policy/writable_by_others.h"
#include "platform/ini_document.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class PracticePolicyTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, so temp_ exists before windir_ points the windir
  // variable at its win folder; the ConfigFiles test below expects bare names to resolve there,
  // e.g. CorvidLogging.INI to temp_/win/CorvidLogging.INI.
  PracticePolicyTest() : windir_("windir", (temp_ / "win/").c_str()) {
    for (const char* folder : {"win", "allowed/sub", "other"}) fs::create_directories(temp_ / folder);
    std::ofstream(temp_ / "allowed/tool") << "tool";
    // The same content sits in both folders, so only the path, never the file's content, can
    // decide a case.
    std::ofstream(temp_ / "other/tool") << "tool";
    // Links that lead out of the allowed folder, and one that leads into it.
    fs::create_symlink(temp_ / "other", temp_ / "allowed/out");
    // tool-link lies inside allowed but leads to other/tool, so whether it is allowed depends on
    // where it leads, not where it lies; other/in does the reverse.
    fs::create_symlink(temp_ / "other/tool", temp_ / "allowed/tool-link");
    fs::create_symlink(temp_ / "allowed", temp_ / "other/in");
  }

  // The [Policy] header is added here, so each test passes only key lines; "Z5Deploy.INI" is the
  // file name that refusal messages quote.
  TPracticePolicy Policy(const std::string& section) const {
    return TPracticePolicy::Parse(platform::IniDocument::Parse("[Policy]\n" + section), "Z5Deploy.INI");
  }

  // Must stay declared before windir_, whose initializer reads it.
  TempFolder temp_;
  ScopedEnvironment windir_;
};

TEST_F(PracticePolicyTest, EachKeyAllowsWhatItListsAndNothingThatClimbsOutOfIt) {
  struct Case {
    std::string path;
    bool allowed;
  };
  // Each path is judged against a bound of temp_/allowed/; the last case checks that an empty path
  // is refused.
  const std::vector<Case> cases = {
      {temp_ / "allowed", true},
      {temp_ / "allowed/tool", true},
      {temp_ / "allowed/sub/new-file", true},        // not there yet
      {temp_ / "allowed/sub/../tool", true},
      {temp_ / "other/in/tool", true},                // a link into the folder
      {temp_ / "other/tool", false},
      {temp_ / "allowed/../other/tool", false},       // climbs out by ..
      {temp_ / "allowed/sub/../../other/tool", false},
      {temp_ / "allowed/missing/../../other/x", false},
      {temp_ / "allowed/out/tool", false},            // a linked folder
      {temp_ / "allowed/tool-link", false},           // a linked file
      {temp_ / "allowed-twin/tool", false},           // a name that only begins like the folder
      {"", false},
  };
  // A real folder whose name only begins like the allowed one, so its refusal cannot come from the
  // path being absent.
  fs::create_directories(temp_ / "allowed-twin");
  for (const TPolicyKey key : kPolicyKeys) {
    SCOPED_TRACE(PolicyKeyName(key));
    // The value mixes an entry that matches nothing, spaces around the semicolon and a trailing
    // slash, e.g. "RunPrograms = /nowhere ; <temp>/allowed/", and the allowed folder must still
    // match.
    const TPracticePolicy policy = Policy(std::string(PolicyKeyName(key)) + " = /nowhere ; " + temp_ / "allowed/");
    EXPECT_TRUE(policy.Bounds(key));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(policy.Allows(key, c.path), c.allowed);
    }
    // The other keys bound nothing.
    for (const TPolicyKey other : kPolicyKeys) {
      // A key left out of the section is unbounded and allows even other/tool, which the set key
      // refuses.
      if (other != key) {
        EXPECT_TRUE(policy.Allows(other, temp_ / "other/tool"));
      }
    }
  }
}

TEST_F(PracticePolicyTest, AbsentAStarAndAnEmptyListAndAFileEntry) {
  const std::string tool = temp_ / "allowed/tool";
  // A default policy bounds no key.
  EXPECT_TRUE(TPracticePolicy().Allows(TPolicyKey::RunPrograms, tool));
  EXPECT_FALSE(Policy("").Bounds(TPolicyKey::RunPrograms));
  EXPECT_TRUE(Policy("RunPrograms=*").Allows(TPolicyKey::RunPrograms, "/any/thing"));
  // A star anywhere in the list lifts the bound, whatever the other entries are.
  EXPECT_TRUE(Policy("RunPrograms=/x;*").Allows(TPolicyKey::RunPrograms, "/any/thing"));
  // Set but empty: nothing at all.
  EXPECT_FALSE(Policy("RunPrograms=").Allows(TPolicyKey::RunPrograms, tool));
  // A quoted empty value counts as set but empty, like the bare one above.
  EXPECT_FALSE(Policy("RunPrograms=\"\"").Allows(TPolicyKey::RunPrograms, tool));
  // A file covers itself only, and its link's target must be listed, not the link.
  const TPracticePolicy file = Policy("RunPrograms=" + tool);
  EXPECT_TRUE(file.Allows(TPolicyKey::RunPrograms, tool));
  // A file entry is not a prefix: "tool2" is not covered by "tool".
  EXPECT_FALSE(file.Allows(TPolicyKey::RunPrograms, tool + "2"));
  EXPECT_TRUE(Policy("RunPrograms=" + temp_ / "other/tool").Allows(TPolicyKey::RunPrograms, temp_ / "allowed/tool-link"));
  // Relative entries match nothing, and are reported; the key names are not case-sensitive.
  const TPracticePolicy relative = Policy("runprograms=allowed/tool;*x");
  EXPECT_FALSE(relative.Allows(TPolicyKey::RunPrograms, tool));
  EXPECT_THAT(relative.UnusableEntries(), ::testing::ElementsAre("[Policy] RunPrograms: allowed/tool",
                                                                  "[Policy] RunPrograms: *x"));
}

TEST_F(PracticePolicyTest, ConfigFilesTakesNamesInTheWindowsFolderAndTheClientFileByItsName) {
  const TPracticePolicy policy = Policy("ConfigFiles=CorvidLogging.INI; z5dataclient.ini");
  EXPECT_TRUE(policy.Allows(TPolicyKey::ConfigFiles, temp_ / "win/CorvidLogging.INI"));
  EXPECT_FALSE(policy.Allows(TPolicyKey::ConfigFiles, temp_ / "win/QKHosts.INI"));
  EXPECT_FALSE(policy.Allows(TPolicyKey::ConfigFiles, temp_ / "allowed/Z5DataClient.INI"));
  // With the last argument true the client file is matched by its name in any folder, and case
  // does not matter, as "z5dataclient.ini" shows.
  EXPECT_TRUE(policy.Allows(TPolicyKey::ConfigFiles, temp_ / "allowed/Z5DataClient.INI", true));
  // The flag alone allows nothing: the client file's name must also be listed.
  EXPECT_FALSE(Policy("ConfigFiles=CorvidLogging.INI").Allows(TPolicyKey::ConfigFiles, "/p/Z5DataClient.INI", true));
}

TEST_F(PracticePolicyTest, ARefusalNamesTheKeyAndTheFileAndDescribeShowsWhatIsInForce) {
  // Three keys in one section: one bounded to a folder, one unbounded by a star, one set but
  // empty.
  const TPracticePolicy policy = Policy("WriteFolders=" + temp_ / "allowed" + "\nReadFolders=*\nEndProcesses=");
  try {
    // Check returns normally when the path is allowed and throws EZ5PolicyRefusal otherwise; the
    // label opens the message.
    policy.Check(TPolicyKey::WriteFolders, "/etc/passwd", "The file");
    FAIL() << "not refused";
  } catch (const EZ5PolicyRefusal& e) {
    EXPECT_STREQ(e.what(), "The file /etc/passwd is refused by the practice policy: [Policy] WriteFolders in "
                           "Z5Deploy.INI does not allow it");
    // Answered as any client-side failure is.
    EXPECT_NE(dynamic_cast<const EZ5ClientError*>(&e), nullptr);
  }
  // Describe distinguishes the four states: unset, a list, a star and an empty list.
  EXPECT_EQ(policy.Describe(TPolicyKey::RunPrograms), "not set (no bound)");
  EXPECT_EQ(policy.Describe(TPolicyKey::WriteFolders), temp_ / "allowed");
  EXPECT_EQ(policy.Describe(TPolicyKey::ReadFolders), "* (everything)");
  EXPECT_EQ(policy.Describe(TPolicyKey::EndProcesses), "nothing");
}

TEST_F(PracticePolicyTest, TheDeploymentAndRegistryFilesAreRefusedHoweverTheyAreSpelled) {
  const std::string deploy = temp_ / "win/Z5Deploy.INI";
  const std::string registry = temp_ / "win/registry.ini";
  std::ofstream(deploy) << "[Deployment]\n";
  std::ofstream(registry) << "";
  // A linked folder, a linked file and a hard link: each reaches a protected file under a name
  // that is not its own.
  fs::create_symlink(temp_ / "win", temp_ / "other/win-link");
  fs::create_symlink(deploy, temp_ / "other/innocent.ini");
  fs::create_hard_link(registry, temp_ / "other/hard.ini");
  const std::vector<std::string> refused = {
      deploy,
      temp_ / "win/z5deploy.ini",
      temp_ / "win/REGISTRY.INI",
      temp_ / "allowed/../win/Z5Deploy.INI",
      temp_ / "other/win-link/registry.ini",
      temp_ / "other/innocent.ini",
      temp_ / "other/hard.ini",
      temp_ / "other/Z5DEPLOY.INI",  // that name in any folder
  };
  for (const std::string& target : refused) {
    SCOPED_TRACE(target);
    // The two protected paths are passed in, so the check needs neither the windir folder nor any
    // real deployment.
    EXPECT_THROW(RefuseProtectedFile(target, {deploy, registry}), EZ5PolicyRefusal);
  }
  EXPECT_NO_THROW(RefuseProtectedFile(temp_ / "win/CorvidLogging.INI", {deploy, registry}));
  // A name that only begins with a protected name is not refused.
  EXPECT_NO_THROW(RefuseProtectedFile(temp_ / "win/Z5Deploy.INI.bak", {deploy, registry}));
}

TEST_F(PracticePolicyTest, AFolderOrFileEveryUserMayWriteIsRefused) {
  const std::string folder = temp_ / "allowed";
  EXPECT_NO_THROW(RefuseWritableByOthers(folder, "The practice folder"));
  // A path that does not exist is not refused.
  EXPECT_NO_THROW(RefuseWritableByOthers(temp_ / "absent", "The practice folder"));
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  try {
    RefuseWritableByOthers(folder, "The practice folder");
    FAIL() << "not refused";
  } catch (const EZ5ClientError& e) {
    // The message gives the mode in octal and the chmod command that clears the others' write bit.
    EXPECT_THAT(e.what(), HasSubstr("The practice folder " + folder + " may be written by every user (mode 0777)"));
    EXPECT_THAT(e.what(), HasSubstr("chmod o-w " + folder));
  }
  // Sticky or group-writable folders are no exception, nor is a file reached through a link.
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  EXPECT_THROW(RefuseWritableByOthers(folder, "The practice folder"), EZ5ClientError);
  // 0770 passes, as the cases here turn on the others' write bit alone: 0777 and 01777 are
  // refused, a group bit alone is not.
  ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
  EXPECT_NO_THROW(RefuseWritableByOthers(folder, "The practice folder"));
  ASSERT_EQ(chmod((temp_ / "other/tool").c_str(), 0646), 0);
  // The link's own mode is not what counts: its target other/tool, at 0646, makes it refused.
  EXPECT_THROW(RefuseWritableByOthers(temp_ / "allowed/tool-link", "The client file"), EZ5ClientError);
}

// The package's example deployment file carries the policy the guide recommends: every key set to
// absolute paths, and nothing the service may write that it may also start.
TEST(ExampleDeploymentTest, CarriesTheGuidesRecommendedPolicy) {
  std::ifstream example(Z5_EXAMPLE_DEPLOYMENT);
  const std::string text((std::istreambuf_iterator<char>(example)), {});
  const TPracticePolicy policy = TPracticePolicy::Parse(platform::IniDocument::Parse(text), "Z5Deploy.INI");
  // The example file must bound every key and leave no unusable entry.
  for (const TPolicyKey key : kPolicyKeys) EXPECT_TRUE(policy.Bounds(key)) << PolicyKeyName(key);
  EXPECT_TRUE(policy.UnusableEntries().empty());
  // The example policy must not let the service write the installed program or start anything from
  // a practice's Temp folder.
  EXPECT_FALSE(policy.Allows(TPolicyKey::WriteFolders, "/opt/corvidsoft/z5/bin/Z5DataClient"));
  EXPECT_FALSE(policy.Allows(TPolicyKey::RunPrograms, "/srv/z5/Practice1/Temp/setup"));
  std::ifstream guideFile(Z5_OPERATORS_GUIDE);
  const std::string guide((std::istreambuf_iterator<char>(guideFile)), {});
  for (const TPolicyKey key : kPolicyKeys) {
    // Each line is rebuilt as Key=value with no spaces, so the guide must quote every key exactly
    // in that form, alone on its line.
    const std::string line = std::string(PolicyKeyName(key)) + "=" +
                             std::string(*platform::IniDocument::Parse(text).FindValue(kPolicySection, PolicyKeyName(key)));
    EXPECT_THAT(guide, HasSubstr("\n" + line + "\n")) << line;
  }
}

}  // namespace
}  // namespace z5::testing
