// Login against the practices a suite serves and its own password setting.
#include "platform/registry_file.h"
#include "runner_fixture.h"

namespace cvqk::testing {
namespace {

// Each case logs in and checks the flag, the numeric code and the start of the text. The codes
// seen here are 0 for success, 2 for an unknown alias, 3 for a wrong password and 4 for a practice
// database that cannot be opened.
TEST_F(RunnerTest, LoginAcceptsKnownAliasesAndRefusesWithACodeAndAText) {
  // NODB names a file that is never created, so opening it fails with code 4 even though the alias
  // itself is known.
  suite_.Settings().SetPractice("NODB", suite_.Path("missing.db"));
  // The file exists but holds plain text, so JUNK also fails with code 4 and not 2: the alias is
  // known, and only opening the database fails.
  WriteFile(suite_.Path("not-a-practice.db"), "plain text, not a database");
  suite_.Settings().SetPractice("JUNK", suite_.Path("not-a-practice.db"));
  struct Case {
    const char* name;
    std::string alias;
    std::string password;
    bool ok;
    int32_t code;
    // Only a prefix of the answer's text is compared, so the database cases can carry the
    // library's own message after the colon.
    std::string text;
  };
  // Alias matching ignores case, and the database type name "SQLite" is accepted as an alias too.
  // An empty alias is refused as unknown, with the same code as any other alias that is not
  // listed.
  const Case cases[] = {
      {"practice", "A81001", kDefaultRunnerPassword, true, 0, ""},
      {"alias in other case", "a81001", kDefaultRunnerPassword, true, 0, ""},
      {"database type name", "SQLite", kDefaultRunnerPassword, true, 0, ""},
      {"wrong password", "A81001", "MAPLEORCHARD ", false, 3, "Invalid password"},
      {"empty password", "A81001", "", false, 3, "Invalid password"},
      {"unknown alias", "B99999", kDefaultRunnerPassword, false, 2, "Unknown practice alias \"B99999\""},
      {"empty alias", "", kDefaultRunnerPassword, false, 2, "Unknown practice alias \"\""},
      {"database missing", "NODB", kDefaultRunnerPassword, false, 4, "Cannot open the practice database: "},
      {"not a database", "JUNK", kDefaultRunnerPassword, false, 4, "Cannot open the practice database: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TAnswer answer = Login(c.alias, c.password);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.code, c.code);
    // An empty expected text matches any answer, so successful logins are checked by ok and code
    // alone.
    EXPECT_EQ(answer.text.substr(0, c.text.size()), c.text) << answer.text;
    // Logout answers S_OK after every case, refused or not, so each case starts from no login.
    EXPECT_EQ(runner_->Logout(), S_OK);
  }
}

// The password is a setting that is consulted at login, so a change takes effect at the next
// login.
TEST_F(RunnerTest, APasswordChangeCountsAtTheNextLogin) {
  // The quotes and the ampersand must survive being stored and read back.
  suite_.Settings().SetPassword("Tea & \"biscuits\"");
  EXPECT_EQ(Login("A81001").code, TQKRunner::kBadPassword);
  EXPECT_TRUE(Login("A81001", "Tea & \"biscuits\"").ok);
}

// Without the App Paths key the runner cannot find its suite, and every login fails with
// kNotSetUp, whatever the alias.
TEST_F(RunnerTest, AnUnregisteredSuiteRefusesEveryLogin) {
  z5::platform::TRegistryFile().DeleteKey(kQueryKitAppPathsKey);
  const TAnswer answer = Login("A81001");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.code, TQKRunner::kNotSetUp);
  EXPECT_EQ(answer.text, "The query suite is not registered (no App Paths Path)");
}

// With no login, RunQuery fails and leaves no output file, RepositoryInfo answers an empty first
// text with "Not logged in" as the second, and UpdateRepository answers code 10.
TEST_F(RunnerTest, WithoutALoginNothingRuns) {
  EXPECT_FALSE(RunQuery(kHypertensionOver65, std::vector{Element("Audit Date", "Date", "20261201")}));
  EXPECT_EQ(OutputFile(kHypertensionOver65), "");
  EXPECT_EQ(RepositoryInfo(""), std::make_pair(std::string(), std::string("Not logged in")));
  const TAnswer update = UpdateRepository("", suite_.Path("any.xml"));
  EXPECT_FALSE(update.ok);
  EXPECT_EQ(update.code, 10);
  // After a logout too, and a repository-only login reaches no practice.
  ASSERT_TRUE(Login("A81001").ok);
  // A logout returns the runner to the state it had before any login.
  EXPECT_EQ(runner_->Logout(), S_OK);
  EXPECT_FALSE(RunQuery(kHypertensionOver65, std::vector{Element("Audit Date", "Date", "20261201")}));
  // A login with the database type name opens the repository but no practice: queries still fail,
  // while RepositoryInfo now lists something.
  ASSERT_TRUE(Login("SQLite").ok);
  EXPECT_FALSE(RunQuery(kHypertensionOver65, std::vector{Element("Audit Date", "Date", "20261201")}));
  EXPECT_FALSE(RepositoryInfo("").first.empty());
}

}  // namespace
}  // namespace cvqk::testing
