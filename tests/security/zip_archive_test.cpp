/*
 * These tests check ZipFile and UnzipFile against outside tools: Python's zipfile module and the
 * zip and unzip programs. Archives written by ZipFile are read back through Inspect, whose printed
 * summary is compared as exact text. UnzipFile is given archives made by zip and by ZipFile
 * itself. The failure cases check which calls return false and which throw EZipError, and that no
 * output file is left behind.
 */
#include "security/zip_archive.h"

#include <gtest/gtest.h>

#include "security/security_errors.h"
#include "test_folder.h"

namespace w6 {
namespace {

using testing::Quote;
using testing::ReadFile;
using testing::RunCommand;
using testing::TTestFolder;
using testing::WriteFile;

const std::string kPassword = "{9C41B7D5-5E08-4D36-B1C5-7E6C0F95D8B3}";

// What Python's zipfile sees: entry count, then per entry name, method, the flags of encryption (1)
// and deflate strength (0 normal), and whether the content read with the password equals the file.
std::string Inspect(const std::string& archive, const std::string& expected) {
  // Masking the flags with 7 keeps the encryption bit and the two deflate-option bits. An
  // encrypted entry at normal strength therefore prints 1, and other flag bits are ignored.
  const std::string script =
      "import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "print(len(z.infolist()))\n"
      "for i in z.infolist():\n"
      "  data=z.read(i,pwd=sys.argv[2].encode())\n"
      "  print(i.filename,i.compress_type,i.flag_bits&7,data==open(sys.argv[3],'rb').read())\n";
  std::string out;
  // Standard error is merged in, so a Python traceback shows in the failure message and also
  // breaks the caller's exact comparison.
  EXPECT_EQ(RunCommand("python3 -c " + Quote(script) + " " + Quote(archive) + " " + Quote(kPassword) + " " +
                Quote(expected) + " 2>&1", &out), 0) << out;
  return out;
}

TEST(ZipFile, OneEncryptedEntryUnderItsBareName) {
  TTestFolder folder;
  struct Case {
    const char* what;
    std::string content;
    int method;  // 8 deflate, 0 stored
  };
  std::string text;
  // These 2000 lines repeat 17 variants, so the text is expected to be deflated (8). The empty,
  // one-byte and random cases are expected to be stored (0).
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 17) + " of a report\n";
  const Case cases[] = {
      {"text", text, 8},
      {"empty", "", 0},
      {"one byte", "x", 0},
      {"random", testing::RandomBytes(100000), 0},
  };
  for (const auto& c : cases) {
    // Every case reuses report.csv and out.zip, so each round after the first also replaces the
    // previous archive.
    WriteFile(folder / "report.csv", c.content);
    ASSERT_TRUE(ZipFile(folder / "report.csv", folder / "out.zip", kPassword)) << c.what;
    EXPECT_EQ(Inspect(folder / "out.zip", folder / "report.csv"),
              "1\nreport.csv " + std::to_string(c.method) + " 1 True\n")
        << c.what;
  }
}

TEST(ZipFile, ReplacesAStaleArchiveAndRefusesMissingSources) {
  TTestFolder folder;
  // This file is not an archive, so ZipFile must replace it rather than add to it.
  WriteFile(folder / "out.zip", "stale bytes that are no archive");
  WriteFile(folder / "a.txt", "alpha");
  ASSERT_TRUE(ZipFile(folder / "a.txt", folder / "out.zip", kPassword));
  EXPECT_EQ(Inspect(folder / "out.zip", folder / "a.txt"), "1\na.txt 0 1 True\n");

  EXPECT_FALSE(ZipFile(folder / "missing.txt", folder / "other.zip", kPassword));
  EXPECT_FALSE(ZipFile("", folder / "other.zip", kPassword));
  // Neither failing call, the missing source or the empty path, may leave an archive behind.
  EXPECT_FALSE(testing::Exists(folder / "other.zip"));
}

TEST(UnzipFile, ExtractsTheFirstEntryOfAnIndependentArchive) {
  TTestFolder folder;
  WriteFile(folder / "first.txt", "first entry");
  WriteFile(folder / "second.txt", "second entry");
  // Running zip inside the folder keeps the entry names bare. Of its two entries, only the first
  // should be extracted.
  ASSERT_EQ(RunCommand("cd " + Quote(folder.Path()) + " && zip -q -P " + Quote(kPassword) +
                " made.zip first.txt second.txt"), 0);
  ASSERT_TRUE(UnzipFile(folder / "made.zip", folder / "sub/plain.out", kPassword));
  EXPECT_EQ(ReadFile(folder / "sub/plain.out"), "first entry");

  // Our own archive round trip, replacing an existing file.
  WriteFile(folder / "data.bin", testing::RandomBytes(3 << 20));
  ASSERT_TRUE(ZipFile(folder / "data.bin", folder / "own.zip", kPassword));
  ASSERT_EQ(RunCommand("unzip -qq -P " + Quote(kPassword) + " -p " + Quote(folder / "own.zip") + " > " +
                Quote(folder / "unzip.out")), 0);
  EXPECT_EQ(ReadFile(folder / "unzip.out"), ReadFile(folder / "data.bin"));
  // sub/plain.out already exists from the first extraction, so this also checks that it is
  // overwritten.
  ASSERT_TRUE(UnzipFile(folder / "own.zip", folder / "sub/plain.out", kPassword));
  EXPECT_EQ(ReadFile(folder / "sub/plain.out"), ReadFile(folder / "data.bin"));
}

TEST(UnzipFile, WrongPasswordAndEmptyArchives) {
  TTestFolder folder;
  WriteFile(folder / "a.txt", "alpha");
  ASSERT_TRUE(ZipFile(folder / "a.txt", folder / "a.zip", kPassword));
  // A wrong password throws rather than returning false.
  EXPECT_THROW(UnzipFile(folder / "a.zip", folder / "out.txt", "wrong"), EZipError);
  EXPECT_FALSE(testing::Exists(folder / "out.txt"));

  ASSERT_EQ(RunCommand("python3 -c \"import zipfile,sys; zipfile.ZipFile(sys.argv[1],'w').close()\" " +
                Quote(folder / "empty.zip")), 0);
  // An archive with no entries returns false, while a missing archive (below) throws.
  EXPECT_FALSE(UnzipFile(folder / "empty.zip", folder / "out.txt", kPassword));
  EXPECT_FALSE(testing::Exists(folder / "out.txt"));

  EXPECT_THROW(UnzipFile(folder / "missing.zip", folder / "out.txt", kPassword), EZipError);
}

}  // namespace
}  // namespace w6
