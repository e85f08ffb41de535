/*
 * Exercises sealing and opening of channel envelopes: a 14-byte header (a four-byte magic, a
 * version byte, a flag byte and an eight-byte IV) followed by ciphertext in whole eight-byte
 * blocks. The message is compressed before it is enciphered, and every seal draws a fresh IV,
 * including in a forked child. Opening refuses a damaged envelope, a wrong key and inflation past
 * a caller's limit, always with one EZ5TransportError text. The interop fixture shells out to the
 * openssl command and python3 to show the format is plain Blowfish-CBC around a zlib stream.
 */
#include "client/service/channel_envelope.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "client/service/channel_errors.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

// One key shared by every case; ParseChannelKey turns the 32 hex digits into key bytes.
const TChannelKey kKey = ParseChannelKey("7D0C94E2B5F81C36C2E907D4F1B6385C");

TEST(ChannelEnvelope, SealsWithHeaderAndOpensAgain) {
  const std::string message = "<?xml version=\"1.0\"?><x>" + std::string(5000, 'a') + "</x>";
  const std::string envelope = SealEnvelope(message, kKey);

  // Header layout: magic in bytes 0..3, version 1 at byte 4, flag 1 at byte 5, IV in bytes 6..13,
  // and ciphertext from byte 14 in whole eight-byte blocks.
  EXPECT_EQ(envelope.substr(0, 4), "Z5BF");
  EXPECT_EQ(envelope[4], 1);
  EXPECT_EQ(envelope[5], 1);
  EXPECT_EQ((envelope.size() - 14) % 8, 0u);
  // The 5000 repeated 'a' compress well, so a smaller envelope shows compression ran before
  // enciphering.
  EXPECT_LT(envelope.size(), message.size());  // compressed before enciphering
  EXPECT_EQ(OpenEnvelope(envelope, kKey), message);
}

TEST(ChannelEnvelope, EveryMessageHasItsOwnIv) {
  const std::string a = SealEnvelope("same", kKey);
  const std::string b = SealEnvelope("same", kKey);
  // With a fresh IV, the same text gives different ciphertext from byte 14 on as well.
  EXPECT_NE(a.substr(6, 8), b.substr(6, 8));
  EXPECT_NE(a.substr(14), b.substr(14));
  EXPECT_EQ(OpenEnvelope(b, kKey), "same");
}

TEST(ChannelEnvelope, RepeatedMessagesOpenToThemselvesAndKeepTheLimit) {
  // Small messages are compressed and inflated once and remembered; taking turns between two and
  // then a third must still give each its own text, and the limit holds for a remembered one.
  const std::string a = "<a>" + std::string(300, 'a') + "</a>";
  const std::string b = "<b>" + std::string(300, 'b') + "</b>";
  // The order a, a, b, a, b, b switches between the two messages, so a remembered result of one
  // served for the other would show up.
  for (const std::string* m : {&a, &a, &b, &a, &b, &b}) {
    const std::string envelope = SealEnvelope(*m, kKey);
    EXPECT_EQ(OpenEnvelope(envelope, kKey), *m);
    // A limit one byte below the text's size must still throw when the result is a remembered one.
    EXPECT_THROW(OpenEnvelope(envelope, kKey, m->size() - 1), EZ5TransportError);
  }
  EXPECT_EQ(OpenEnvelope(SealEnvelope("c", kKey), kKey), "c");
}

TEST(ChannelEnvelope, IvsNeverRepeatAcrossBatchesOrAFork) {
  std::set<std::string> ivs;
  // A hundred seals in one process give a hundred distinct IVs.
  for (int i = 0; i < 100; ++i) ivs.insert(SealEnvelope("m", kKey).substr(6, 8));
  EXPECT_EQ(ivs.size(), 100u);

  // A child draws its own IVs rather than the ones its parent has yet to use.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string iv = SealEnvelope("m", kKey).substr(6, 8);
    // The child reports its IV through the pipe; _exit ends it without running the parent's test
    // teardown, and its status is 0 only when all eight bytes were written.
    _exit(write(fds[1], iv.data(), iv.size()) == 8 ? 0 : 1);
  }
  close(fds[1]);
  char childIv[8] = {};
  EXPECT_EQ(read(fds[0], childIv, sizeof childIv), 8);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The parent's next IV must differ from the child's; equal ones would mean both went on from the
  // same state.
  EXPECT_NE(std::string(childIv, 8), SealEnvelope("m", kKey).substr(6, 8));
}

TEST(ChannelEnvelope, EmptyMessageRoundTrips) {
  EXPECT_EQ(OpenEnvelope(SealEnvelope("", kKey), kKey), "");
}

TEST(ChannelEnvelope, RejectsWhatIsNotASoundEnvelope) {
  const std::string good = SealEnvelope("payload of some length", kKey);
  // Copies the sound envelope and replaces the byte at `at`, so each case spoils exactly one
  // thing.
  auto with = [&](std::size_t at, char value) {
    std::string e = good;
    e[at] = value;
    return e;
  };
  const struct {
    const char* what;
    std::string envelope;
    TChannelKey key;
  } cases[] = {
      {"empty", "", kKey},
      {"shorter than 22 bytes", good.substr(0, 21), kKey},
      {"wrong magic", with(0, 'X'), kKey},
      {"wrong version", with(4, 2), kKey},
      {"unknown flag", with(5, 3), kKey},
      {"ciphertext not a multiple of 8", good.substr(0, good.size() - 3), kKey},
      {"other key", good, ParseChannelKey("00000000000000000000000000000000")},
      {"changed last block", with(good.size() - 1, static_cast<char>(good.back() ^ 0x40)), kKey},
      {"changed first ciphertext block", with(14, static_cast<char>(good[14] ^ 1)), kKey},
  };
  // Every kind of damage, a wrong key included, must throw the same message text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      OpenEnvelope(c.envelope, c.key);
      ADD_FAILURE() << "accepted";
    } catch (const EZ5TransportError& e) {
      EXPECT_STREQ(e.what(), "The message is damaged or undecipherable");
    }
  }
}

TEST(ChannelEnvelope, NeverInflatesBeyondTheLimit) {
  // One MiB of 'z': a limit equal to the size opens it and a limit one byte less throws, so the
  // limit is inclusive.
  const std::string big(1 << 20, 'z');
  const std::string envelope = SealEnvelope(big, kKey);
  EXPECT_EQ(OpenEnvelope(envelope, kKey, big.size()).size(), big.size());
  EXPECT_THROW(OpenEnvelope(envelope, kKey, big.size() - 1), EZ5TransportError);
}

TEST(ChannelEnvelope, ChannelKeyIsExactly32HexDigits) {
  // Hex digits are read in either case, high digit first: "00ff10Ab" gives 0x00, 0xFF, 0x10, 0xAB.
  const TChannelKey key = ParseChannelKey("00ff10Ab000000000000000000000000");
  EXPECT_EQ(key[0], 0x00);
  EXPECT_EQ(key[1], 0xFF);
  EXPECT_EQ(key[2], 0x10);
  EXPECT_EQ(key[3], 0xAB);
  // Refused: an empty text, 31 digits, 33 digits, and a character that is not hex.
  for (const char* bad : {"", "7D0C94E2B5F81C36C2E907D4F1B6385", "7D0C94E2B5F81C36C2E907D4F1B6385C0",
                          "7D0C94E2B5F81C36C2E907D4F1B6385G"}) {
    EXPECT_THROW(ParseChannelKey(bad), EZ5TransportError) << bad;
  }
}

}  // namespace
}  // namespace z5

namespace z5 {
namespace {

// The envelope is standard Blowfish-CBC over a standard zlib stream: the openssl command and
// Python's zlib read what we write and write what we read.
class ChannelEnvelopeInterop : public ::testing::Test {
 protected:
  // Collects the command's whole standard output; on a failing exit it returns a marker naming the
  // command, which never equals an expected value and so shows in the failed assertion.
  static std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    return pclose(pipe) == 0 ? out : "(failed: " + command + ")";
  }
  // Two uppercase digits per byte, high nibble first, e.g. 0xAB gives "AB", the form openssl's -K
  // and -iv options take.
  static std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return hex;
  }
  // Writes the bytes to a file in the fixture's temp folder and returns its path for the openssl
  // and python commands.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // An envelope around `plain` enciphered by the openssl command under the fixed IV.
  std::string TheirEnvelope(const std::string& plainFile) {
    // The header is built by hand, version 1 and flag 1, with IV bytes 01..08 matching the -iv
    // argument, and openssl's ciphertext is appended after byte 14.
    return std::string("Z5BF\x01\x01", 6) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) +
           Run(openssl_ + " -e -iv 0102030405060708 -in " + plainFile);
  }
  const std::string keyHex_ = "7D0C94E2B5F81C36C2E907D4F1B6385C";
  // Blowfish lives in openssl's legacy provider; default is named as well because naming any
  // provider replaces the default set.
  const std::string openssl_ = "openssl enc -bf-cbc -provider legacy -provider default -K " + keyHex_;
  testing::TempFolder folder_;
};

TEST_F(ChannelEnvelopeInterop, OpensslAndZlibReadOurEnvelope) {
  const std::string message = "<SOAP-ENV:Envelope>" + std::string(3000, 'q') + "</SOAP-ENV:Envelope>";
  const std::string envelope = SealEnvelope(message, ParseChannelKey(keyHex_));
  // Only the ciphertext goes to the file; the IV from bytes 6..13 is handed to openssl as hex.
  const std::string cipher = Write("cipher", envelope.substr(14));
  // openssl deciphers and python's zlib.decompress inflates; the output must equal the original
  // message.
  EXPECT_EQ(Run(openssl_ + " -d -iv " + Hex(envelope.substr(6, 8)) + " -in " + cipher +
                " | python3 -c 'import sys,zlib; "
                "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'"),
            message);
}

TEST_F(ChannelEnvelopeInterop, WeReadTheirs) {
  const std::string message = "answer from elsewhere \xc3\xa9";
  const std::string plain = Write("plain", message);
  // python compresses the plain file with zlib, so both the compressing and the enciphering are
  // done outside this code.
  const std::string compressed =
      Run("python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1], "
          "\"rb\").read()))' " + plain);
  const std::string envelope = TheirEnvelope(Write("compressed", compressed));
  EXPECT_EQ(OpenEnvelope(envelope, ParseChannelKey(keyHex_)), message);
}

// Whatever compressed it, a whole zlib stream opens and anything less or more is refused, even
// when the cipher layer around it is sound.
TEST_F(ChannelEnvelopeInterop, OpensEveryWholeZlibStreamAndNothingElse) {
  const std::string message = "<Buffer>" + std::string(200000, 'A') + "abcdefgh</Buffer>";
  auto zlib = [&](int level) {
    // compressBound gives the largest possible output; `length` then holds the bytes actually
    // written and the string is cut to it.
    uLongf length = compressBound(static_cast<uLong>(message.size()));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(message.data()), static_cast<uLong>(message.size()),
              level);
    out.resize(length);
    return out;
  };
  const std::string stream = zlib(Z_DEFAULT_COMPRESSION);
  std::string badChecksum = stream;
  // Flipping the low bit of the last byte changes the Adler-32 trailer of the zlib stream while
  // the deflate data stays intact.
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
  const struct {
    const char* what;
    std::string plain;
    bool opens;
  } cases[] = {
      {"default level", stream, true},
      {"fastest level", zlib(1), true},
      {"best level", zlib(9), true},
      {"stored blocks", zlib(0), true},
      {"stream cut short", stream.substr(0, stream.size() - 5), false},
      {"bytes after the stream", stream + "tail", false},
      {"wrong checksum", badChecksum, false},
      {"deflate data without the zlib header", stream.substr(2), false},
  };
  // openssl enciphers each case soundly, so only the zlib layer decides whether OpenEnvelope
  // accepts it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string envelope = TheirEnvelope(Write("plain", c.plain));
    if (c.opens) {
      EXPECT_EQ(OpenEnvelope(envelope, ParseChannelKey(keyHex_)), message);
    } else {
      EXPECT_THROW(OpenEnvelope(envelope, ParseChannelKey(keyHex_)), EZ5TransportError);
    }
  }
}

}  // namespace
}  // namespace z5
