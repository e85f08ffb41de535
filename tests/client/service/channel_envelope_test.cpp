#include "client/service/channel_envelope.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "client/service/channel_errors.h"

namespace z5 {
namespace {

const TChannelKey kKey = ParseChannelKey("7D0C94E2B5F81C36C2E907D4F1B6385C");

TEST(ChannelEnvelope, SealsWithHeaderAndOpensAgain) {
  const std::string message = "<?xml version=\"1.0\"?><x>" + std::string(5000, 'a') + "</x>";
  const std::string envelope = SealEnvelope(message, kKey);

  EXPECT_EQ(envelope.substr(0, 4), "Z5BF");
  EXPECT_EQ(envelope[4], 1);
  EXPECT_EQ(envelope[5], 1);
  EXPECT_EQ((envelope.size() - 14) % 8, 0u);
  EXPECT_LT(envelope.size(), message.size());  // compressed before enciphering
  EXPECT_EQ(OpenEnvelope(envelope, kKey), message);
}

TEST(ChannelEnvelope, EveryMessageHasItsOwnIv) {
  const std::string a = SealEnvelope("same", kKey);
  const std::string b = SealEnvelope("same", kKey);
  EXPECT_NE(a.substr(6, 8), b.substr(6, 8));
  EXPECT_NE(a.substr(14), b.substr(14));
  EXPECT_EQ(OpenEnvelope(b, kKey), "same");
}

TEST(ChannelEnvelope, EmptyMessageRoundTrips) {
  EXPECT_EQ(OpenEnvelope(SealEnvelope("", kKey), kKey), "");
}

TEST(ChannelEnvelope, RejectsWhatIsNotASoundEnvelope) {
  const std::string good = SealEnvelope("payload of some length", kKey);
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
  const std::string big(1 << 20, 'z');
  const std::string envelope = SealEnvelope(big, kKey);
  EXPECT_EQ(OpenEnvelope(envelope, kKey, big.size()).size(), big.size());
  EXPECT_THROW(OpenEnvelope(envelope, kKey, big.size() - 1), EZ5TransportError);
}

TEST(ChannelEnvelope, ChannelKeyIsExactly32HexDigits) {
  const TChannelKey key = ParseChannelKey("00ff10Ab000000000000000000000000");
  EXPECT_EQ(key[0], 0x00);
  EXPECT_EQ(key[1], 0xFF);
  EXPECT_EQ(key[2], 0x10);
  EXPECT_EQ(key[3], 0xAB);
  for (const char* bad : {"", "7D0C94E2B5F81C36C2E907D4F1B6385", "7D0C94E2B5F81C36C2E907D4F1B6385C0",
                          "7D0C94E2B5F81C36C2E907D4F1B6385G"}) {
    EXPECT_THROW(ParseChannelKey(bad), EZ5TransportError) << bad;
  }
}

}  // namespace
}  // namespace z5
