/*
 * Tests the RSA layer: the key-file parser's tolerances and errors, and generated key files. It
 * checks the little-endian PKCS#1 type 2 block layout through an independent Python decryption,
 * and the chunking of long data into 117-byte pieces with 128-byte cipher blocks. It also checks
 * the exact texts of block-decoding errors and decoding under the wrong private key. Two key
 * pairs, a and b, are generated once for the whole suite.
 */
#include "security/rsa.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sys/stat.h>

#include "security/base64.h"
#include "security/rsa_key_file.h"
#include "security/security_errors.h"
#include "test_folder.h"

namespace w6 {
namespace {

using testing::ReadFile;
using testing::TTestFolder;
using testing::WriteFile;

// Builds a byte string from ints, so the key cases can spell out each DER byte, zeros included.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

struct KeyCase {
  const char* what;
  std::string data;
  const char* error;  // nullptr: parses
  std::vector<uint8_t> modulus = {};
  std::vector<uint8_t> exponent = {};
};

TEST(KeyFile, LayoutRulesAndTheirErrors) {
  // The outer tag must be 0x30, and a wrong one has its own message, but the sequence length is
  // not checked. Long-form lengths are read, and a 0x1f low tag takes its number from the next
  // byte. A leading 0x00 is dropped before 0x81 but kept before 0x80. Truncation, a wrong inner
  // tag or input over 4097 bytes fails.
  const KeyCase cases[] = {
      {"short forms", Bytes({0x30, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}), nullptr, {5}, {3}},
      {"long lengths", Bytes({0x30, 0x82, 0x00, 0x08, 0x02, 0x81, 0x02, 0x01, 0x02, 0x02, 0x01, 0x03}),
       nullptr, {1, 2}, {3}},
      {"sequence length unchecked", Bytes({0x30, 0x7f, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03, 0xee}),
       nullptr, {5}, {3}},
      {"tag number in extra bytes", Bytes({0x3f, 0x10, 0x00, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}),
       nullptr, {5}, {3}},
      {"0x00 before 0x81 dropped", Bytes({0x30, 0x00, 0x02, 0x02, 0x00, 0x81, 0x02, 0x01, 0x03}),
       nullptr, {0x81}, {3}},
      {"0x00 before 0x80 kept", Bytes({0x30, 0x00, 0x02, 0x02, 0x00, 0x80, 0x02, 0x01, 0x03}),
       nullptr, {0x00, 0x80}, {3}},
      {"not a sequence", Bytes({0x31, 0x00, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}), "Invalid RSA Key"},
      {"integer tag wrong", Bytes({0x30, 0x00, 0x04, 0x01, 0x05, 0x02, 0x01, 0x03}),
       "Invalid Asymmetric Key"},
      {"length past the end", Bytes({0x30, 0x00, 0x02, 0x01, 0x05, 0x02, 0x05, 0x03}),
       "Invalid Asymmetric Key"},
      {"second integer missing", Bytes({0x30, 0x00, 0x02, 0x01, 0x05}), "Invalid Asymmetric Key"},
      {"empty", "", "Invalid Asymmetric Key"},
      {"4098 bytes", Bytes({0x30, 0x00, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}) + std::string(4090, '\0'),
       "Invalid Asymmetric Key"},
  };
  for (const auto& c : cases) {
    try {
      const auto numbers = ParseKeyFileData(c.data);
      EXPECT_EQ(c.error, nullptr) << c.what;
      EXPECT_EQ(numbers.modulus, c.modulus) << c.what;
      EXPECT_EQ(numbers.exponent, c.exponent) << c.what;
    } catch (const EAsymmetricKeyError& e) {
      ASSERT_NE(c.error, nullptr) << c.what << ": " << e.what();
      EXPECT_STREQ(e.what(), c.error) << c.what;
    }
  }
  // 4097 bytes are still read.
  EXPECT_NO_THROW(ParseKeyFileData(Bytes({0x30, 0x00, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}) +
                                   std::string(4089, '\0')));
}

class RsaTest : public ::testing::Test {
 protected:
  // Two independent pairs, so a later test can try b's private key on traffic meant for a.
  static void SetUpTestSuite() {
    folder_ = new TTestFolder;
    GenerateKeyFiles(*folder_ / "a.pub", *folder_ / "a.prv");
    GenerateKeyFiles(*folder_ / "b.pub", *folder_ / "b.prv");
  }
  static void TearDownTestSuite() { delete folder_; }

  static TRSA Pair(const char* name) {
    TRSA rsa;
    rsa.LoadPublicKey(*folder_ / (std::string(name) + ".pub"));
    rsa.LoadPrivateKey(*folder_ / (std::string(name) + ".prv"));
    return rsa;
  }

  // block^e mod n with the public key of "a": a cipher block whose plain block is `block`.
  static std::vector<uint8_t> RawEncrypt(const std::vector<uint8_t>& block) {
    // Bypasses TRSA's padding to plant hand-made plain blocks; numbers go in and out least
    // significant byte first, padded to 128 bytes.
    const auto key = ReadKeyFile(*folder_ / "a.pub");
    BIGNUM* b = BN_lebin2bn(block.data(), static_cast<int>(block.size()), nullptr);
    BIGNUM* e = BN_lebin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr);
    BIGNUM* n = BN_lebin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
    BIGNUM* c = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(c, b, e, n, ctx);
    std::vector<uint8_t> out(128);
    BN_bn2lebinpad(c, out.data(), 128);
    BN_free(b), BN_free(e), BN_free(n), BN_free(c), BN_CTX_free(ctx);
    return out;
  }

  // A raw pointer created and deleted by the suite hooks, so the keys outlive every test in the
  // suite.
  static TTestFolder* folder_;
};

TTestFolder* RsaTest::folder_ = nullptr;

TEST_F(RsaTest, GeneratedKeyFilesHaveTheLayoutAndModes) {
  const auto pub = ReadKeyFile(*folder_ / "a.pub");
  const auto prv = ReadKeyFile(*folder_ / "a.prv");
  EXPECT_EQ(pub.modulus.size(), 128u);
  EXPECT_EQ(pub.modulus, prv.modulus);
  EXPECT_EQ(pub.exponent, (std::vector<uint8_t>{0x01, 0x00, 0x01}));
  // Re-serialising the parsed private key reproduces the file byte for byte.
  EXPECT_EQ(FormatKeyFileData(prv), ReadFile(*folder_ / "a.prv"));
  struct stat st {};
  ASSERT_EQ(::stat((*folder_ / "a.prv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RsaTest, BlockLayoutIsLittleEndianPkcs1Type2) {
  const TRSA rsa = Pair("a");
  const std::string text = "0123456789abcdefghijklmn";
  const auto cipher = rsa.EncryptBlock(std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(cipher.size(), 128u);
  // Independently: Python's own big integers, least significant byte first.
  const auto key = ReadKeyFile(*folder_ / "a.prv");
  std::string out;
  // Python computes c^d mod n on little-endian numbers, which checks the layout without the code
  // under test.
  const std::string script =
      "import sys;c,d,n=(int.from_bytes(bytes.fromhex(a),'little') for a in sys.argv[1:]);"
      "print(pow(c,d,n).to_bytes(128,'little').hex())";
  ASSERT_EQ(testing::RunCommand("python3 -c " + testing::Quote(script) + " " +
                             testing::Hex({cipher.begin(), cipher.end()}) + " " +
                             testing::Hex({key.exponent.begin(), key.exponent.end()}) + " " +
                             testing::Hex({key.modulus.begin(), key.modulus.end()}),
                         &out),
            0);
  std::string block;
  // Turns the hex back into bytes two digits at a time; the loop bound also skips the newline that
  // print adds.
  for (size_t i = 0; i + 1 < out.size(); i += 2) block += static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16));
  ASSERT_EQ(block.size(), 128u);
  // From byte 0 upward: the data, a zero separator, padding bytes between 1 and 253 at positions
  // 25 to 125, type byte 2, then a zero top byte.
  EXPECT_EQ(block.substr(0, 24), text);
  EXPECT_EQ(block[24], '\0');
  for (size_t i = 25; i < 126; ++i) {
    const auto b = static_cast<uint8_t>(block[i]);
    EXPECT_TRUE(b >= 1 && b <= 253) << i;
  }
  EXPECT_EQ(block[126], '\x02');
  EXPECT_EQ(block[127], '\0');

  EXPECT_EQ(rsa.DecryptBlock(cipher), std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(RsaTest, LongTextsGoInChunksOf117) {
  const TRSA rsa = Pair("a");
  for (size_t n : {0u, 1u, 117u, 118u, 300u}) {
    std::vector<uint8_t> data(n, 'x');
    const auto cipher = rsa.Encrypt(data);
    // Each started chunk of 117 bytes costs one 128-byte block, and empty input still yields one:
    // 0 and 117 bytes give 128, 118 give 256, 300 give 384.
    EXPECT_EQ(cipher.size(), std::max<size_t>(1, (n + 116) / 117) * 128) << n;
    EXPECT_EQ(rsa.Decrypt(cipher), data) << n;
  }
  const std::string text = rsa.EncryptText(std::vector<uint8_t>(24, 'k'));
  // One 128-byte block in Base64 is 43 groups of four, so 172 characters ending in a single '='.
  EXPECT_EQ(text.size(), 172u);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(rsa.DecryptText(text), std::vector<uint8_t>(24, 'k'));
}

TEST_F(RsaTest, DecodingFailuresCarryTheirTexts) {
  const TRSA rsa = Pair("a");
  // block(s, t) puts 0x55 filler below index s - 1, the top byte t at that index and zeros above
  // it, so s counts the significant bytes.
  auto block = [](size_t significant, uint8_t top) {
    std::vector<uint8_t> b(128, 0x55);
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(significant), b.end(), 0);
    b[significant - 1] = top;
    return b;
  };
  // A type 2 block whose only zero separator sits at index `zero`, so exactly `zero` data bytes
  // come before it.
  auto withZeroAt = [&](size_t zero) {
    auto b = block(127, 0x02);
    b[zero] = 0;
    return b;
  };
  // Ten significant bytes are too few for a block; top byte 3 is no accepted type; with no zero
  // separator the format is invalid; and a 118-byte chunk exceeds the output block.
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {block(10, 0x02), "RSA decoding error: Block too small"},
      {block(127, 0x03), "RSA decoding error: Invalid block type"},
      {block(127, 0x02), "RSA decoding error: Invalid block format"},
      {withZeroAt(118), "OutBlock size too small"},
  };
  for (const auto& [plain, message] : cases) {
    try {
      rsa.DecryptBlock(RawEncrypt(plain));
      ADD_FAILURE() << message;
    } catch (const ERSAError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // Type 1 blocks and a chunk of exactly 117 bytes are accepted.
  EXPECT_EQ(rsa.DecryptBlock(RawEncrypt(withZeroAt(117))).size(), 117u);
  // A type 1 block with its zero separator at byte 0 decodes to an empty chunk.
  auto typeOne = block(11, 0x01);
  typeOne[0] = 0;
  EXPECT_EQ(rsa.DecryptBlock(RawEncrypt(typeOne)).size(), 0u);

  try {
    rsa.EncryptBlock(std::vector<uint8_t>(118, 1));
    ADD_FAILURE();
  } catch (const ERSAError& e) {
    EXPECT_STREQ(e.what(), "RSA encoding error: too much data for block");
  }
}

TEST_F(RsaTest, WrongPrivateKeyFailsToDecode) {
  TRSA writer;
  writer.LoadPublicKey(*folder_ / "a.pub");
  TRSA reader;
  reader.LoadPrivateKey(*folder_ / "b.prv");
  int failures = 0;
  // Twenty tries, with a bound of 15 failures, leave room for the rare wrong-key block that still
  // decodes.
  for (int i = 0; i < 20; ++i) {
    try {
      reader.DecryptText(writer.EncryptText(std::vector<uint8_t>(24, 'k')));
    } catch (const ERSAError& e) {
      // Garbage that passes the block-type check (2 in 256) may still hold too long a chunk.
      const std::string what = e.what();
      EXPECT_TRUE(what.rfind("RSA decoding error: ", 0) == 0 || what == "OutBlock size too small") << what;
      ++failures;
    }
  }
  EXPECT_GE(failures, 15);  // a wrong key decodes by chance about once in a hundred
}

}  // namespace
}  // namespace w6
