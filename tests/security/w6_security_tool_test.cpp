// The W6Security command-line tool, run as a program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "log_capture.h"
#include "platform/registry_file.h"
#include "test_folder.h"

namespace w6 {
namespace {

using testing::Quote;
using testing::ReadFile;
using testing::TTestFolder;
using testing::TWindowsFolder;
using testing::WriteFile;

// The tool's exit code and everything it printed.
struct Result {
  int exitCode;
  std::string output;  // standard error and output together
};

Result Tool(const std::string& arguments) {
  Result result;
  // W6_SECURITY_TOOL is the tool's path, quoted for the shell; stderr is merged so warnings and
  // errors end up in output.
  result.exitCode = testing::RunCommand(Quote(W6_SECURITY_TOOL) + " " + arguments + " 2>&1", &result.output);
  return result;
}

TEST(W6SecurityTool, KeygenEncryptDecrypt) {
  TWindowsFolder windows;
  TTestFolder work;
  const std::string base = work / "clinic";
  ASSERT_EQ(Tool("keygen " + Quote(base)).exitCode, 0);
  struct stat st {};
  ASSERT_EQ(::stat((base + ".prv").c_str(), &st), 0);
  // keygen writes base.prv and base.pub, and the private file must be readable and writable by its
  // owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(testing::Exists(base + ".pub"));

  WriteFile(work / "plain.txt", "for the practice");
  EXPECT_EQ(Tool("encrypt " + Quote(work / "plain.txt") + " " + Quote(work / "w.xml") + " " + Quote(base + ".pub")).exitCode, 0);
  EXPECT_EQ(Tool("decrypt " + Quote(work / "w.xml") + " " + Quote(work / "back.txt") + " " + Quote(base + ".prv")).exitCode, 0);
  EXPECT_EQ(ReadFile(work / "back.txt"), "for the practice");

  // Failures: exit code 1 and the logged failure on standard error.
  auto missing = Tool("encrypt " + Quote(work / "none.txt") + " " + Quote(work / "x.xml") + " " + Quote(base + ".pub"));
  // A missing source is only a warning in the log, yet the tool still exits with 1.
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("Warning: Source file " + (work / "none.txt") + " does not exist"), std::string::npos)
      << missing.output;
  // An existing output that is not rewritten does not count as success.
  auto wrongKey = Tool("decrypt " + Quote(work / "w.xml") + " " + Quote(work / "back.txt") + " " + Quote(base + ".pub"));
  // Passing the .pub file where the private key belongs must give exit code 1 and a logged error.
  EXPECT_EQ(wrongKey.exitCode, 1);
  EXPECT_NE(wrongKey.output.find("Error: ["), std::string::npos) << wrongKey.output;
  // An unknown command fails.
  EXPECT_NE(Tool("frobnicate").exitCode, 0);
}

TEST(W6SecurityTool, GoesThroughTheRegisteredComponent) {
  TWindowsFolder windows;
  TTestFolder work;
  ASSERT_EQ(Tool("keygen " + Quote(work / "k")).exitCode, 0);
  // Registering W6_SECURITY_LIBRARY makes encrypt go through the registered component.
  ASSERT_EQ(Tool("register " + Quote(W6_SECURITY_LIBRARY)).exitCode, 0);
  WriteFile(work / "plain.txt", "registered");
  auto encrypt = Tool("encrypt " + Quote(work / "plain.txt") + " " + Quote(work / "w.xml") + " " + Quote(work / "k.pub"));
  EXPECT_EQ(encrypt.exitCode, 0);
  // Success through the registered library prints nothing at all.
  EXPECT_EQ(encrypt.output, "");

  // A registration naming a library that is gone: said so, and the built-in library does the work.
  z5::platform::TRegistryFile().WriteString(
      "HKEY_CLASSES_ROOT\\CLSID\\{A662BE7F-D149-4761-971D-71C86C9A0A27}\\InprocServer32", "", work / "gone.so");
  auto decrypt = Tool("decrypt " + Quote(work / "w.xml") + " " + Quote(work / "back.txt") + " " + Quote(work / "k.prv"));
  EXPECT_EQ(decrypt.exitCode, 0);
  EXPECT_NE(decrypt.output.find("the registered component cannot be used"), std::string::npos) << decrypt.output;
  EXPECT_EQ(ReadFile(work / "back.txt"), "registered");

  ASSERT_EQ(Tool("unregister " + Quote(W6_SECURITY_LIBRARY)).exitCode, 0);
  // Unregistering removes the W6SecurityLib.W6Security key.
  EXPECT_FALSE(z5::platform::TRegistryFile().KeyExists("HKEY_CLASSES_ROOT\\W6SecurityLib.W6Security"));
}

}  // namespace
}  // namespace w6
