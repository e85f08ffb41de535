// cvqk-practice as a deployment uses it: register the runner, generate a practice into the suite,
// set the runner's password, unregister.
#include <stdio.h>

#include <filesystem>

#include "platform/registry_file.h"
#include "runner_fixture.h"

namespace cvqk::testing {
namespace {

// Runs the program with `arguments` (shell words) and `input` (a printf format) on its standard
// input; answers its exit
// status and collects its output.
int RunPractice(const std::string& arguments, const std::string& input, std::string* output) {
  // The program path is single-quoted for the shell, while `arguments` are spliced in as they are,
  // so callers quote their own words. Standard error is merged into the captured output.
  const std::string command = std::string("'") + CVQK_PRACTICE_PROGRAM + "' " + arguments + " 2>&1";
  // `input` is printf's format, so the two characters backslash and n in a C++ "\\n" literal reach
  // printf, which turns them into a newline.
  FILE* pipe = ::popen(("printf '" + input + "' | " + command).c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
  const int status = ::pclose(pipe);
  // The result is -1 when popen fails or the program ends by a signal rather than an exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One pass through the whole life cycle: unregister, register with a generated practice, query it,
// set a new password, check the refusals, then fail an unregister.
TEST_F(RunnerTest, ThePracticeProgramAddsAPracticeAndSetsThePassword) {
  const std::string database = suite_.Path("B82005.db");
  std::string output;
  const std::string library = std::string("'") + QK_RUNNER_LIBRARY + "'";
  // Unregistering first makes the following registration start with no App Paths key, as the next
  // check confirms.
  ASSERT_EQ(RunPractice("--unregister-library " + library, "", &output), 0) << output;
  EXPECT_FALSE(z5::platform::TRegistryFile().KeyExists(kQueryKitAppPathsKey));
  // With a database path, the options make the program generate 200 patients with the practice
  // code B82005 and the reference date 2026-12-01, and record the database under the alias B82005.
  ASSERT_EQ(RunPractice("--register-library " + library + " '" + database + "' -n 200 -p B82005 -d 2026-12-01 -r B82005",
                        "", &output),
            0)
      << output;
  EXPECT_NE(output.find("; the suite is in " + suite_.WindowsFolder() + "CvProQueryKit/\n"), std::string::npos) << output;
  // The generator writes one registration per patient here, so the two counts are both 200.
  EXPECT_NE(output.find(": 200 patients, 200 registrations, "), std::string::npos) << output;
  EXPECT_EQ(suite_.Settings().PracticeDatabase("B82005"), database);
  ASSERT_TRUE(Login("B82005").ok);
  ASSERT_TRUE(RunQuery(kPatientsWithCode, std::vector{Element("Clinical Code", "Text", "38341003"),
                                                      Element("Audit Date", "Date", "20261201")}));
  // The output file is the output folder, then the alias as a subfolder, then the query GUID
  // without its braces (38 characters, of which substr(1, 36) keeps the inner 36), and then
  // ".csv".
  EXPECT_EQ(OutputFile(kPatientsWithCode), suite_.Settings().OutputFolder() + "B82005/" +
                                               std::string(kPatientsWithCode).substr(1, 36) + ".csv");

  output.clear();
  // The new password is read as a line from standard input, which printf feeds with a newline at
  // its end.
  ASSERT_EQ(RunPractice("--set-password", "Rowan Lane 42\\n", &output), 0) << output;
  // Once the password is changed, the login without a password is refused as kBadPassword.
  EXPECT_EQ(Login("B82005").code, TQKRunner::kBadPassword);
  EXPECT_TRUE(Login("B82005", "Rowan Lane 42").ok);

  struct Case {
    const char* name;
    std::string arguments;
    std::string message;
  };
  // Each refusal exits with status 1 and prints exactly one line that starts with the program's
  // name. The "empty password" case gets empty standard input.
  const Case refused[] = {
      {"no file", "-n 5", "cvqk-practice: No practice database named"},
      {"bad date", "'" + suite_.Path("x.db") + "' -d 2026-13-01", "cvqk-practice: Not a date (YYYY-MM-DD): 2026-13-01"},
      {"empty password", "--set-password", "cvqk-practice: No password given"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    output.clear();
    EXPECT_EQ(RunPractice(c.arguments, "", &output), 1);
    EXPECT_EQ(output, c.message + "\n");
  }
  // None of the refused runs changed the password set before them.
  EXPECT_TRUE(Login("B82005", "Rowan Lane 42").ok);
  output.clear();
  // A library path that does not exist makes the unregister fail with status 1, and the message
  // starts with the program's name (rfind with position 0 tests the prefix).
  EXPECT_EQ(RunPractice("--unregister-library /nowhere/libCvQKRunner.so", "", &output), 1);
  EXPECT_EQ(output.rfind("cvqk-practice: ", 0), 0u) << output;
}

// Registering again keeps the suite where it is, and says so when a folder it was given is not used;
// options about a practice database are refused without one.
TEST_F(RunnerTest, ThePracticeProgramSaysWhatItDidNotApply) {
  const std::string library = std::string("'") + QK_RUNNER_LIBRARY + "'";
  const std::string registered = suite_.Settings().SuiteFolder();
  const std::string other = suite_.Path("Other") + "/";
  std::string output;
  // A different --suite while a suite is registered still exits 0, but the output reports that the
  // folder was not applied. The registered folder stays, and the other folder is never created.
  ASSERT_EQ(RunPractice("--register-library " + library + " --suite '" + other + "'", "", &output), 0) << output;
  EXPECT_NE(output.find("cvqk-practice: --suite " + other + " not applied: the suite registered is in " + registered +
                        "; to move it, "),
            std::string::npos)
      << output;
  EXPECT_EQ(suite_.Settings().SuiteFolder(), registered);
  EXPECT_FALSE(std::filesystem::exists(other));
  output.clear();
  // Naming the folder that is already registered is no conflict, so the output has no "not
  // applied" note.
  ASSERT_EQ(RunPractice("--register-library " + library + " --suite '" + registered + "'", "", &output), 0) << output;
  EXPECT_EQ(output.find("not applied"), std::string::npos) << output;

  struct Case {
    const char* name;
    std::string arguments;
  };
  // Standard input supplies a password, so the --set-password case fails for want of a database
  // and not for want of a password.
  const Case refused[] = {
      {"an alias without a database", "--set-password -r B82005"},
      {"a size without a database", "--register-library " + library + " -n 50"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    output.clear();
    EXPECT_EQ(RunPractice(c.arguments, "Rowan Lane 42\\n", &output), 1);
    EXPECT_NE(output.find("cvqk-practice: No practice database named\n"), std::string::npos) << output;
  }
  // Neither refused run recorded the alias B82005.
  EXPECT_FALSE(suite_.Settings().PracticeDatabase("B82005"));

  // Unregistered, the suite's files stay, and registering again without a folder finds them.
  output.clear();
  // Unregistering keeps the suite's files and says where they stay.
  ASSERT_EQ(RunPractice("--unregister-library " + library, "", &output), 0) << output;
  EXPECT_NE(output.find("The suite's files stay in " + registered + "; registering again finds them there\n"),
            std::string::npos)
      << output;
  // A library that does not register leaves no folder behind either.
  output.clear();
  // A library that cannot be loaded does not register, and it leaves no App Paths key behind.
  EXPECT_EQ(RunPractice("--register-library /nowhere/libCvQKRunner.so", "", &output), 1);
  EXPECT_FALSE(z5::platform::TRegistryFile().KeyExists(kQueryKitAppPathsKey)) << output;
  output.clear();
  // Registering again without --suite finds the kept folder, and the practice A81001 that it
  // already held logs in again.
  ASSERT_EQ(RunPractice("--register-library " + library, "", &output), 0) << output;
  EXPECT_EQ(suite_.Settings().SuiteFolder(), registered);
  EXPECT_TRUE(Login("A81001").ok);
}

}  // namespace
}  // namespace cvqk::testing
