// The built program against command lines as a user types them: exact output bytes and exit code.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/launcher/shell_command.h"
#include "tests/support/temp_folder.h"

namespace {

using corvid::test::RunShellCommand;

// The usage text, written out here on its own: lines joined by LF CR, none after the last.
const std::string kHelp =
    "Runs an application then terminates\n\r"
    "will repeatedly try to launch a program until successful\n\r"
    "\n\r"
    "CORVIDLAUNCHER   filename [/SILENT] [/KILL:wait] [/QUIT:timeout]\n\r"
    "\n\r"
    "  filename       Specifies the application to run\n\r"
    "  /SILENT        No messages displayed\n\r"
    "  /KILL:wait     Attempt to kill filename if already running\n\r"
    "                 will pause wait seconds first\n\r"
    "  /QUIT:timeout  Instructs the program to terminate after timeout\n\r"
    "                 seconds if it cannot launch filename";

// Every message ends with CR LF.
std::string Help() { return kHelp + "\r\n"; }
std::string Invalid(const std::string& argument) {
  return "Error: Invalid argument " + argument + "\n\r\n\r" + kHelp + "\r\n";
}
std::string NotFound(const std::string& name) { return "Error: File not found\n\r" + name + "\r\n"; }

struct Case {
  std::string command_line;  // shell syntax, after the program name
  std::string output;
  int exit_code;
};

TEST(CommandLine, HelpTextIsElevenLinesOf486Characters) {
  EXPECT_EQ(kHelp.size(), 486u);
}

TEST(CommandLine, PrintsExactOutputAndExitCode) {
  // The folder holds app.exe, "my app.exe", MyHelpFile.txt and a folder folder.exe.
  const z5::testing::TempFolder folder;
  for (const char* name : {"app.exe", "my app.exe", "MyHelpFile.txt"}) {
    ASSERT_TRUE(std::ofstream(folder / name)) << name;
  }
  std::filesystem::create_directory(folder / "folder.exe");

  const std::string zeros255(255, '0');
  const Case cases[] = {
      // Help: no argument, or the first one asks for it; /SILENT cannot hide it.
      {"", Help(), 1},
      {"'/?'", Help(), 1},
      {"'app.exe?'", Help(), 1},
      {"help", Help(), 1},
      {"MyHelpFile.txt", Help(), 1},
      {"myhelpfile.txt", Help(), 1},
      {"'/?' /SILENT", Help(), 1},
      {"help /SILENT", Help(), 1},

      // The file: must exist and not be a folder; its name is shown as given.
      {"app.exe", "", 0},
      {"\"$PWD/app.exe\"", "", 0},
      {"./app.exe extra words /x:abc", "", 0},
      {"Missing.Exe", NotFound("Missing.Exe"), 1},
      {"APP.EXE", NotFound("APP.EXE"), 1},
      {"folder.exe", NotFound("folder.exe"), 1},
      {"\"\"", NotFound(""), 1},
      {"/SILENT", NotFound("/SILENT"), 1},

      // Quoting is the shell's: a quoted name with a blank is one argument.
      {"\"my app.exe\"", "", 0},
      {"'my app.exe' /SILENT", "", 0},
      {"my app.exe", NotFound("my"), 1},
      {"\"my missing.exe\" /KILL:1", NotFound("my missing.exe"), 1},

      // Switch values: empty or absent is 0; an optional sign and decimal digits within 32 bits.
      {"app.exe /KILL", "", 0},
      {"app.exe /KILL:", "", 0},
      {"app.exe /KILL:5 /QUIT:30", "", 0},
      {"app.exe /quit:+7 /kill:-0", "", 0},
      {"app.exe /KILLER:5", "", 0},
      {"app.exe /QUITNOW", "", 0},
      {"app.exe /KILL:2147483647 /QUIT:-2147483648", "", 0},
      {"app.exe /KILL:00000000002147483647", "", 0},
      {"app.exe /kill:abc", Invalid("/KILL:ABC"), 1},
      {"app.exe /KILLER:x", Invalid("/KILLER:X"), 1},
      {"app.exe /KILL:2147483648", Invalid("/KILL:2147483648"), 1},
      {"app.exe /QUIT:-2147483649", Invalid("/QUIT:-2147483649"), 1},
      {"app.exe /QUIT:99999999999999999999", Invalid("/QUIT:99999999999999999999"), 1},
      {"app.exe /KILL:5:7", Invalid("/KILL:5:7"), 1},
      {"app.exe /QUIT:0x10", Invalid("/QUIT:0X10"), 1},
      {"app.exe /QUIT:1e3", Invalid("/QUIT:1E3"), 1},
      {"app.exe /QUIT:+", Invalid("/QUIT:+"), 1},
      {"app.exe /QUIT:--1", Invalid("/QUIT:--1"), 1},
      {"app.exe '/QUIT: 5'", Invalid("/QUIT: 5"), 1},
      {"app.exe '/QUIT:5 '", Invalid("/QUIT:5 "), 1},
      {"app.exe /kill:5é", Invalid("/KILL:5é"), 1},
      {"app.exe /KILL:1 /KILL:bad", Invalid("/KILL:BAD"), 1},
      // Only the first 255 characters after the colon are read.
      {"app.exe /KILL:" + zeros255 + "x", "", 0},
      {"app.exe /KILL:" + zeros255.substr(1) + "x", Invalid("/KILL:" + zeros255.substr(1) + "X"), 1},
      // The file is checked only after every switch was accepted.
      {"Missing.exe /QUIT:abc", Invalid("/QUIT:ABC"), 1},

      // /SILENT (any case, exactly) silences what comes after it is read; a missing file always.
      {"missing.exe /SILENT", "", 1},
      {"missing.exe /silent /KILL:3", "", 1},
      {"missing.exe /KILL:3 /Silent", "", 1},
      {"app.exe /SILENT /kill:abc", "", 1},
      {"app.exe /kill:abc /SILENT", Invalid("/KILL:ABC"), 1},
      {"app.exe /x:abc /SILENT", "", 0},
      {"missing.exe -SILENT", NotFound("missing.exe"), 1},
      {"missing.exe /SILENTLY", NotFound("missing.exe"), 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE("CorvidLauncher " + c.command_line);
    const auto result = RunShellCommand(c.command_line, folder.path());
    EXPECT_EQ(result.Output, c.output);
    EXPECT_EQ(result.ExitCode, c.exit_code);
    EXPECT_EQ(result.Errors, "");
  }
}

}  // namespace
