/*
 * Checks that ShellOpen starts a program with the given parameter text. Each case starts a small
 * shell script that writes every argument it receives on its own line into a marker file. The test
 * then waits for that file and compares its lines with what the program should have received.
 */
#include "client/service/shell_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

using z5::testing::ReadWholeFile;
using z5::testing::TempFolder;

// Writes a program (a script) that records its arguments, one a line, in `marker`.
std::string MarkerProgram(const std::string& path, const std::string& marker) {
  // The script writes to a .part file and renames it only at the end, so the marker exists only
  // when complete and the test never reads a partial argument list.
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << marker
                      << ".part'\nmv '" << marker << ".part' '" << marker << "'\n";
  // Mode 0755 makes the script executable so it can be started directly, with its first line
  // choosing /bin/sh.
  chmod(path.c_str(), 0755);
  return path;
}

TEST(ShellOpen, StartsTheProgramWithItsParameters) {
  struct Case {
    const char* program;
    std::string parameters;
    std::string arguments;  // as the program received them
  };
  const Case cases[] = {
      {"setup.sh", R"(/S /D="C:\Program Files\App")", "/S\n/D=C:\\Program Files\\App\n"},
      {"other.com", R"("a b")", "a b\n"},
      // COMMAND.COM loses the enclosing quotes, so the text splits at the blank.
      {"command.com", R"("a b")", "a\nb\n"},
      {"Command.Com", R"("/c "x y"")", "/c\nx y\n"},
      {"command.com", R"("only opening)", "only opening\n"},
      {"command.com", R"(")", ""},
  };
  // A running counter gives each case a distinct marker name.
  int n = 0;
  for (const auto& c : cases) {
    TempFolder temp;
    const std::string marker = temp / ("marker" + std::to_string(n++));
    const std::string program = MarkerProgram(temp / c.program, marker);
    ASSERT_TRUE(ShellOpen(0, program, c.parameters)) << c.program << " " << c.parameters;
    // The program runs apart from the test, so its output is awaited rather than read at once; a
    // false result means the marker never appeared.
    ASSERT_TRUE(z5::testing::WaitUntil([&] { return std::filesystem::exists(marker); }));
    EXPECT_EQ(ReadWholeFile(marker), c.arguments) << c.program << " " << c.parameters;
  }
}

TEST(ShellOpen, EmptyNameSucceedsAndMissingFileFails) {
  TempFolder temp;
  // An empty program name is reported as success.
  EXPECT_TRUE(ShellOpen(0, "", "anything"));
  // A file that does not exist must make ShellOpen report failure, here with a non-zero handle
  // passed.
  EXPECT_FALSE(ShellOpen(reinterpret_cast<TWindowHandle>(&temp), temp / "missing.exe", ""));
}

}  // namespace
}  // namespace z5
