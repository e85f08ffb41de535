/*
 * Runs TW6SecurityImpl end to end. A plain file is zipped, encrypted and wrapped in an XML
 * document that carries the RSA-encrypted session key, and then restored. Each test gets fresh
 * work and Windows folders, while one pair of key files per suite is shared through a static
 * folder. Results are checked through folder listings, captured log lines matched with a small
 * wildcard syntax, and an independent decoder built from Python and openssl.
 */
#include "security/w6_security_impl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "independent_archive.h"
#include "log_capture.h"
#include "security/base64.h"
#include "security/rsa_key_file.h"
#include "security/security_settings.h"
#include "security/xml_wrapper.h"
#include "test_folder.h"

namespace w6 {
namespace {

using testing::Quote;
using testing::ReadFile;
using testing::TLogCapture;
using testing::TTestFolder;
using testing::TWindowsFolder;
using testing::WriteFile;

// Lists file names only, without recursion, in a set, so comparisons ignore order and catch any
// stray temporary file.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Decodes a wrapper with independent tools only: Python's XML parser, big integers and zipfile, and
// openssl for Triple DES. Prints the plain file's bytes in hex.
std::string IndependentDecrypt(const std::string& wrapper, const std::string& privateKey, const std::string& work) {
  const std::string archive = work + "/independent.zip";
  // An empty string from the independent extractor means it succeeded and wrote the recovered
  // archive to archive.
  const std::string failure = testing::ExtractArchiveIndependently(wrapper, privateKey, archive);
  EXPECT_EQ(failure, "");
  // The script insists on a single entry, opens it with the password given as sys.argv[2] and
  // prints its bytes as hex, for comparison with Hex(content).
  const std::string script =
      "import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert len(z.infolist())==1\n"
      "print(z.read(z.infolist()[0],pwd=sys.argv[2].encode()).hex())\n";
  std::string out;
  EXPECT_EQ(testing::RunCommand("python3 -c " + Quote(script) + " " + Quote(archive) + " " +
                                    Quote(TW6SecuritySettings::kDefaultArchivePassword) + " 2>&1",
                                &out),
            0)
      << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// '*' stands for one or more characters of a temporary name's random part or of Base64.
bool WildcardMatch(const std::string& pattern, const std::string& text) {
  // Every other regex metacharacter is escaped so the rest matches literally. For example,
  // data-*.zip becomes the expression data-[A-Za-z0-9+/=]+\.zip.
  std::string expression;
  for (char c : pattern) {
    if (c == '*') {
      expression += "[A-Za-z0-9+/=]+";
    } else {
      if (std::string(".^$|()[]{}+?\\").find(c) != std::string::npos) expression += '\\';
      expression += c;
    }
  }
  return std::regex_match(text, std::regex(expression));
}

class W6SecurityImplTest : public ::testing::Test {
 protected:
  // Keys are made once for the whole suite and kept in a static folder that TearDownTestSuite
  // deletes. The base name clinic is what later appears as the wrapper's key name, and other.pub
  // with other.prv give a non-matching pair.
  static void SetUpTestSuite() {
    keys_ = new TTestFolder;
    std::filesystem::create_directory(*keys_ / "keys");
    GenerateKeyFiles(*keys_ / "keys/clinic.pub", *keys_ / "keys/clinic.prv");
    GenerateKeyFiles(*keys_ / "other.pub", *keys_ / "other.prv");
  }
  static void TearDownTestSuite() { delete keys_; }

  static std::string PublicKey() { return *keys_ / "keys/clinic.pub"; }
  static std::string PrivateKey() { return *keys_ / "keys/clinic.prv"; }

  TWindowsFolder windows_;
  // A new work folder per test keeps listings free of files from earlier tests.
  TTestFolder work_;
  TW6SecurityImpl impl_;
  static TTestFolder* keys_;
};

TTestFolder* W6SecurityImplTest::keys_ = nullptr;

TEST_F(W6SecurityImplTest, RoundTripsAndIndependentToolsReadTheWrapper) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "patient," + std::to_string(i % 97) + ",audit\r\n";
  // Sizes around one 8-byte block, a large random file that does not compress, and highly
  // repetitive text.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""}, {"one byte", "x"}, {"seven bytes", "1234567"}, {"eight bytes", "12345678"},
      {"random", testing::RandomBytes(300001)}, {"compressible text", text},
  };
  for (const auto& [what, content] : cases) {
    WriteFile(work_ / "report.csv", content);
    impl_.Encrypt(work_ / "report.csv", work_ / "data.xml", PublicKey());
    // Only the input and the wrapper may remain, so Encrypt must have removed its temporaries.
    ASSERT_EQ(Listing(work_.Path()), (std::set<std::string>{"report.csv", "data.xml"})) << what;

    const std::string wrapper = ReadFile(work_ / "data.xml");
    EXPECT_NE(wrapper.find("<Key Name=\"clinic\">"), std::string::npos) << what;
    EXPECT_NE(wrapper.find("<File Filename=\"data.enc\"><![CDATA["), std::string::npos) << what;
    // 19 is the length of <Key Name="clinic">. The key text is pinned at 172 characters, which is
    // the Base64 length of 128 bytes (43 groups of 4).
    const auto keyStart = wrapper.find("<Key Name=\"clinic\">") + 19;
    EXPECT_EQ(wrapper.find("</Key>") - keyStart, 172u) << what;

    // The independent archive goes into the keys folder rather than work_, so the listing checks
    // below are not disturbed.
    EXPECT_EQ(IndependentDecrypt(work_ / "data.xml", PrivateKey(), keys_->Path()), testing::Hex(content)) << what;

    // The out folder does not exist yet; Decrypt must create it, as the listing afterwards shows.
    impl_.Decrypt(work_ / "data.xml", work_ / "out/restored.bin", PrivateKey());
    EXPECT_EQ(ReadFile(work_ / "out/restored.bin"), content) << what;
    EXPECT_EQ(Listing(work_.Path()), (std::set<std::string>{"report.csv", "data.xml", "out"})) << what;
    // Removed so the next case starts from the same listing.
    std::filesystem::remove_all(work_ / "out");
  }
}

TEST_F(W6SecurityImplTest, EveryStepIsLoggedAtLevelFour) {
  // Level 4 is set through the Windows folder and brings in method frames and notes.
  windows_.SetLevel("4");
  WriteFile(work_ / "plain.txt", "some text");
  TLogCapture capture;
  impl_.Encrypt(work_ / "plain.txt", work_ / "data.xml", PublicKey());
  impl_.Decrypt(work_ / "data.xml", work_ / "back.txt", PrivateKey());
  const std::string w = work_.Path();
  // Each '*' covers the session key's text or the random part of the temporary archive name used
  // while decrypting.
  const std::vector<std::string> expected = {
      "EnterMethod: Encrypt",
      "Note: Create ZIP file",
      "Note: " + w + "data.zip",
      "Note: Read key file: " + PublicKey(),
      "Note: Generate random key",
      "Note: Encrypt random key with public key",
      "Note: RSA random key *",
      "Note: Encrypt zipped file",
      "Note: " + w + "data.enc",
      "Note: XML encode encrypted file",
      "Note: " + w + "data.xml",
      "ExitMethod: Encrypt",
      "EnterMethod: Decrypt",
      "Note: " + w + "data.xml",
      "Note: Unpack XML file",
      "Note: RSA random key *",
      "Note: " + w + "data.enc",
      "Note: Read key file: " + PrivateKey(),
      "Note: Decrypt random key with private key: " + PrivateKey(),
      "Note: " + w + "data-*.zip",
      "Note: Unzip compressed file",
      "Note: ZipKit " + w + "data-*.zip",
      "Note: Dest name " + w + "back.txt",
      "Note: " + w + "back.txt",
      "ExitMethod: Decrypt",
  };
  // The size is asserted first so indexing capture.lines stays in range.
  ASSERT_EQ(capture.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(WildcardMatch(expected[i], capture.lines[i])) << capture.lines[i] << " vs " << expected[i];
  }
  EXPECT_EQ(ReadFile(work_ / "back.txt"), "some text");
}

TEST_F(W6SecurityImplTest, MissingSourcesAreWarningsThatLeaveFilesAlone) {
  WriteFile(work_ / "data.xml", "an older wrapper");
  TLogCapture capture;
  // Neither missing source writes anything, and the existing data.xml must stay untouched.
  impl_.Encrypt(work_ / "none.txt", work_ / "data.xml", PublicKey());
  impl_.Decrypt(work_ / "none.xml", work_ / "back.txt", PrivateKey());
  // A wrapper without a File element yields an empty payload name, which shows up as two spaces in
  // the third warning.
  WriteFile(work_ / "nofile.xml", "<EncryptedFiles><Key>k</Key><Files Count=\"1\"/></EncryptedFiles>");
  impl_.Decrypt(work_ / "nofile.xml", work_ / "back.txt", PrivateKey());
  // Level 2 without a level file: warnings only, no debug lines and no method frames.
  EXPECT_EQ(capture.lines, (std::vector<std::string>{"Warning: Source file " + (work_ / "none.txt") + " does not exist",
                                                     "Warning: Source file " + (work_ / "none.xml") + " does not exist",
                                                     "Warning: Source file  does not exist"}));
  EXPECT_EQ(ReadFile(work_ / "data.xml"), "an older wrapper");
  // Neither back.txt nor any temporary is left behind.
  EXPECT_EQ(Listing(work_.Path()), (std::set<std::string>{"data.xml", "nofile.xml"}));
}

TEST_F(W6SecurityImplTest, FailuresAreLoggedWithClassAndMessageAndLeaveNothingBehind) {
  WriteFile(work_ / "plain.txt", "secret");
  impl_.Encrypt(work_ / "plain.txt", work_ / "data.xml", PublicKey());
  // Two bytes that do not form a key.
  WriteFile(work_ / "bad.key", "\x31\x00");
  // XML cut off right after the opening Key tag.
  WriteFile(work_ / "corrupt.xml", "<EncryptedFiles><Key>");

  // A wrapper whose key text decodes to fewer than 16 bytes, and one whose final block counts 9.
  TRSA rsa;
  rsa.LoadPublicKey(PublicKey());
  // Four characters are RSA-encrypted as the key text, far fewer than a 16-byte session key needs.
  const std::string shortKey = "QUJD";
  WriteFile(work_ / "p.bin", "12345678");
  WriteXMLWrapperFile(work_ / "p.bin", work_ / "short.xml",
                      rsa.EncryptText(std::span(reinterpret_cast<const uint8_t*>(shortKey.data()), shortKey.size())),
                      "clinic", "h");
  const TTripleDES::Key session = NewSessionKey();
  // The first block of this payload decrypts to a final block whose count byte is 9, above the
  // highest valid count of 7.
  auto payload = TTripleDES(session).EncryptBuffer(std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 9});
  WriteFile(work_ / "p.bin", std::string(payload.begin(), payload.begin() + 8));
  WriteXMLWrapperFile(work_ / "p.bin", work_ / "count.xml", EncryptRandomKey(session, rsa), "clinic", "h");
  // Removed before the snapshot below is taken.
  std::filesystem::remove(work_ / "p.bin");

  struct Case {
    const char* wrapper;
    std::string key;
    std::string pattern;
  };
  // Each case must log exactly one error naming the exception class and its message, and must
  // leave the folder as it was.
  const Case cases[] = {
      {"data.xml", *keys_ / "other.prv", // Rarely a wrong key decodes to some session key; the payload or the archive then fails.
       R"(Error: \[(ERSAError\] RSA decoding error: |ESessionKeyError|ECipherError|EZipError).*)"},
      {"data.xml", work_ / "bad.key", R"(Error: \[EAsymmetricKeyError\] Invalid RSA Key)"},
      {"data.xml", work_ / "missing.key", R"(Error: \[EFOpenError\] Cannot open file ".*missing.key"\. .*)"},
      {"corrupt.xml", PrivateKey(), "Error: \\[EXMLWrapperError\\] ReadXMLWRapperFile error\\.\r\nFile corrupt"},
      {"short.xml", PrivateKey(), R"(Error: \[ESessionKeyError\] Invalid session key)"},
      {"count.xml", PrivateKey(), R"(Error: \[ECipherError\] Invalid file format)"},
  };
  const auto before = Listing(work_.Path());
  for (const auto& c : cases) {
    TLogCapture capture;
    impl_.Decrypt(work_ / c.wrapper, work_ / "back.txt", c.key);
    // Only one line appears: at the default level there are no notes, just the error.
    ASSERT_EQ(capture.lines.size(), 1u) << c.wrapper;
    EXPECT_TRUE(std::regex_match(capture.lines[0], std::regex(c.pattern))) << capture.lines[0];
    EXPECT_EQ(Listing(work_.Path()), before) << c.wrapper;
  }

  TLogCapture capture;
  // A bad public key fails before anything is written.
  impl_.Encrypt(work_ / "plain.txt", work_ / "new.xml", work_ / "bad.key");
  EXPECT_EQ(capture.lines, (std::vector<std::string>{"Error: [EAsymmetricKeyError] Invalid RSA Key"}));
  EXPECT_EQ(Listing(work_.Path()), before);
}

TEST_F(W6SecurityImplTest, TemporaryNamesNeverMeetTheFilesInvolved) {
  // Files that carry the names the temporaries would have had, and outputs named like temporaries.
  WriteFile(work_ / "data.zip", "not ours");
  WriteFile(work_ / "data.enc", "not ours either");
  WriteFile(work_ / "plain.txt", "content");
  impl_.Encrypt(work_ / "plain.txt", work_ / "data.xml", PublicKey());
  impl_.Encrypt(work_ / "plain.txt", work_ / "x.enc", PublicKey());
  impl_.Encrypt(work_ / "plain.txt", work_ / "y.zip", PublicKey());
  // The existing data.zip and data.enc are not overwritten by Encrypt's temporaries.
  EXPECT_EQ(ReadFile(work_ / "data.zip"), "not ours");
  EXPECT_EQ(ReadFile(work_ / "data.enc"), "not ours either");

  // The stored name of x.enc is x.enc: reading it must not destroy the wrapper.
  impl_.Decrypt(work_ / "x.enc", work_ / "x.txt", PrivateKey());
  // Decrypting into y.enc must not collide with a temporary either.
  impl_.Decrypt(work_ / "y.zip", work_ / "y.enc", PrivateKey());
  // data.zip is a named output here, so replacing its old content is expected.
  impl_.Decrypt(work_ / "data.xml", work_ / "data.zip", PrivateKey());
  EXPECT_EQ(ReadFile(work_ / "x.txt"), "content");
  EXPECT_EQ(ReadFile(work_ / "y.enc"), "content");
  EXPECT_EQ(ReadFile(work_ / "data.zip"), "content");
  // Every file is accounted for and no temporary remains.
  EXPECT_EQ(Listing(work_.Path()), (std::set<std::string>{"data.zip", "data.enc", "plain.txt", "data.xml", "x.enc",
                                                          "y.zip", "x.txt", "y.enc"}));
}

TEST_F(W6SecurityImplTest, SettingsComeFromTheIniFileOfTheWindowsFolder) {
  // ArchivePassword sets the ZIP password and NamespaceHost the host in the wrapper's xmlns.
  // Encrypt and Decrypt both read this file, so the round trip still succeeds.
  WriteFile(windows_ / "W6Security.INI", "[Settings]\r\nArchivePassword=other\r\nNamespaceHost=example.org\r\n");
  WriteFile(work_ / "plain.txt", "content");
  impl_.Encrypt(work_ / "plain.txt", work_ / "data.xml", PublicKey());
  EXPECT_NE(ReadFile(work_ / "data.xml").find("xmlns=\"http://example.org/cvencryption\""), std::string::npos);
  impl_.Decrypt(work_ / "data.xml", work_ / "back.txt", PrivateKey());
  EXPECT_EQ(ReadFile(work_ / "back.txt"), "content");

  // A reader with another archive password fails in the archive step and writes nothing.
  WriteFile(windows_ / "W6Security.INI", "[Settings]\r\nArchivePassword=third\r\n");
  TLogCapture capture;
  impl_.Decrypt(work_ / "data.xml", work_ / "again.txt", PrivateKey());
  ASSERT_EQ(capture.lines.size(), 1u);
  // rfind from position 0 checks that the line starts with the prefix.
  EXPECT_EQ(capture.lines[0].rfind("Error: [EZipError] ", 0), 0u) << capture.lines[0];
  EXPECT_FALSE(testing::Exists(work_ / "again.txt"));
}

}  // namespace
}  // namespace w6
