/*
 * Checks the Triple DES component in four ways: against a known answer, against its own round
 * trip, against malformed input, and against the openssl command line in both directions. Its
 * framing always appends one block that records how many bytes the last block carries. Framed
 * rebuilds that framing in plain text, so openssl, run without padding, can be compared byte for
 * byte.
 */
#include "security/triple_des.h"

#include <gtest/gtest.h>

#include "security/security_errors.h"
#include "test_folder.h"

namespace w6 {
namespace {

using testing::Hex;
using testing::Quote;
using testing::ReadFile;
using testing::TTestFolder;
using testing::WriteFile;

// Parity bits deliberately not set: they must be used as given.
const TTripleDES::Key kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

std::string OpenSsl(const std::string& mode, const std::string& in, const std::string& out) {
  // -nopad leaves all framing to the code under test. Two-key EDE in ECB mode takes the 16-byte
  // key as given, and 2>&1 puts any openssl complaint in the collected output.
  return "openssl enc -des-ede-ecb -nopad " + mode + " -K " + Hex({kKey.begin(), kKey.end()}) +
         " -in " + Quote(in) + " -out " + Quote(out) + " 2>&1";
}

// The plain text of the framing: the input, then the rest zero-filled and its count in the last byte.
std::string Framed(const std::string& plain) {
  // For 10 input bytes, whole is 8, the block takes bytes 8 and 9 followed by zeros, its last byte
  // is 2, and 16 bytes come out. For 8 input bytes the added block is all zeros with count 0.
  const size_t whole = plain.size() / 8 * 8;
  std::string block(8, '\0');
  block.replace(0, plain.size() - whole, plain.substr(whole));
  block[7] = static_cast<char>(plain.size() - whole);
  return plain.substr(0, whole) + block;
}

TEST(TripleDES, KnownAnswerOfTwoKeyEde) {
  TTripleDES des(kKey);
  const std::string plain = "abcdefgh";
  const auto cipher = des.EncryptBuffer(std::vector<uint8_t>(plain.begin(), plain.end()));
  // Eight input bytes still get the extra count block, so two blocks come out; only the first is
  // checked against the known answer.
  ASSERT_EQ(cipher.size(), 16u);
  EXPECT_EQ(Hex(std::string(cipher.begin(), cipher.begin() + 8)), "7c63599f0cf6a093");
}

TEST(TripleDES, FramingAddsOneBlockCarryingTheCount) {
  TTripleDES des(kKey);
  for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 1000u}) {
    std::vector<uint8_t> plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i + 1);
    const auto cipher = des.EncryptBuffer(plain);
    EXPECT_EQ(cipher.size(), (n / 8 + 1) * 8) << n;
    EXPECT_EQ(des.DecryptBuffer(cipher), plain) << n;
  }
}

TEST(TripleDES, DecryptionReadsWholeBlocksOnly) {
  TTripleDES des(kKey);
  const std::vector<uint8_t> plain = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  auto cipher = des.EncryptBuffer(plain);
  ASSERT_EQ(cipher.size(), 16u);
  cipher.insert(cipher.end(), {1, 2, 3, 4});  // 20 bytes: the last 4 are ignored
  EXPECT_EQ(des.DecryptBuffer(cipher), plain);
}

TEST(TripleDES, RefusesShortInputAndCountsAboveSeven) {
  TTripleDES des(kKey);
  // The first block of an encrypted 8-byte text is a whole payload whose final block counts 9.
  auto counted9 = des.EncryptBuffer(std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 9});
  // In ECB each block stands alone, so keeping only the first ciphertext block leaves a one-block
  // message whose last plain byte, 9, is read as the count.
  counted9.resize(8);
  // Empty input and seven bytes are both shorter than one block.
  for (const auto& input : {std::vector<uint8_t>{}, std::vector<uint8_t>(7, 0), counted9}) {
    try {
      des.DecryptBuffer(input);
      ADD_FAILURE() << input.size();
    } catch (const ECipherError& e) {
      EXPECT_STREQ(e.what(), "Invalid file format");
    }
  }
}

TEST(TripleDES, FilesAgreeWithOpenSslBothWays) {
  TTestFolder folder;
  TTripleDES des(kKey);
  // Sizes around the 1 MiB reading chunk as well as small ones.
  for (size_t n : {size_t{0}, size_t{5}, size_t{8}, size_t{1} << 20, (size_t{1} << 20) + 3,
                   (size_t{5} << 19) + 7}) {
    // Seeding with the size gives each size its own data.
    const std::string plain = testing::RandomBytes(n, static_cast<unsigned>(n));
    WriteFile(folder / "plain", plain);

    // Our encryption must decrypt under openssl to the framed plain text. Then openssl's
    // encryption of the framed text must decrypt with our code to the original.
    des.EncryptFile(folder / "plain", folder / "ours.enc");
    ASSERT_EQ(testing::RunCommand(OpenSsl("-d", folder / "ours.enc", folder / "theirs.dec")), 0);
    EXPECT_EQ(ReadFile(folder / "theirs.dec"), Framed(plain)) << n;

    WriteFile(folder / "framed", Framed(plain));
    ASSERT_EQ(testing::RunCommand(OpenSsl("-e", folder / "framed", folder / "theirs.enc")), 0);
    des.DecryptFile(folder / "theirs.enc", folder / "ours.dec");
    EXPECT_EQ(ReadFile(folder / "ours.dec"), plain) << n;
  }
}

TEST(TripleDES, MissingInputRaisesFileError) {
  TTestFolder folder;
  TTripleDES des(kKey);
  EXPECT_THROW(des.EncryptFile(folder / "none", folder / "out"), EFOpenError);
  EXPECT_THROW(des.DecryptFile(folder / "none", folder / "out"), EFOpenError);
}

}  // namespace
}  // namespace w6
