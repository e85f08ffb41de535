#include "platform/shell_execute.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace z5::platform {
namespace {

using z5::testing::ReadWholeFile;
using z5::testing::TempFolder;
using z5::testing::WaitUntil;

// A script that writes its working folder, its arguments and its process id into a marker file,
// made whole with a rename so that the test never reads half of it.
void WriteMarkerScript(const std::string& path, const std::string& marker) {
  std::ofstream(path) << "#!/bin/sh\n"
                      << "{ pwd; printf '%s\\n' \"$@\"; echo \"pid=$$\"; } > '" << marker << ".part'\n"
                      << "mv '" << marker << ".part' '" << marker << "'\n";
  chmod(path.c_str(), 0755);
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(ShellExecute, StartsAnExecutableDirectlyInItsFolderAndReapsIt) {
  TempFolder temp;
  const std::string folder = temp / "folder with blanks";
  std::filesystem::create_directory(folder);
  const std::string marker = temp / "marker";
  WriteMarkerScript(folder + "/run me.sh", marker);

  ASSERT_TRUE(ShellExecuteOpen(folder + "/run me.sh", R"(one "two words" three\"q $HOME;ls)"));
  ASSERT_TRUE(WaitUntil([&] { return Exists(marker); }));
  const std::string text = ReadWholeFile(marker);
  const std::string expected = folder + "\none\ntwo words\nthree\"q\n$HOME;ls\n";
  ASSERT_EQ(text.substr(0, expected.size()), expected);  // no shell ever saw the parameters

  const std::string pid = text.substr(text.find("pid=") + 4, text.size() - text.find("pid=") - 5);
  // Reaped, not left as a zombie.
  EXPECT_TRUE(WaitUntil([&] { return !Exists("/proc/" + pid); })) << pid;
}

TEST(ShellExecute, HandsOtherFilesToTheDesktopOpener) {
  TempFolder temp;
  const std::string bin = temp / "bin";
  std::filesystem::create_directory(bin);
  const std::string marker = temp / "opened";
  WriteMarkerScript(bin + "/xdg-open", marker);  // stands in for the desktop's opener
  const std::string document = temp / "notes.txt";
  std::ofstream(document) << "hello";

  const std::string oldPath = std::getenv("PATH");
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  const bool opened = ShellExecuteOpen(document, "ignored parameters");
  setenv("PATH", oldPath.c_str(), 1);

  ASSERT_TRUE(opened);
  ASSERT_TRUE(WaitUntil([&] { return Exists(marker); }));
  const std::string text = ReadWholeFile(marker);
  EXPECT_EQ(text.substr(0, text.find("pid=")), temp.path() + "\n" + document + "\n");
}

TEST(ShellExecute, RefusesWhatDoesNotExist) {
  TempFolder temp;
  EXPECT_FALSE(ShellExecuteOpen("", ""));
  EXPECT_FALSE(ShellExecuteOpen(temp / "missing.sh", ""));
  EXPECT_FALSE(ShellExecuteOpen("z5-no-such-program-anywhere", ""));
}

}  // namespace
}  // namespace z5::platform
