#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace z5 {

// The 16-byte Blowfish key that both ends of the data service channel share.
using TChannelKey = std::array<std::uint8_t, 16>;

// Reads a key written as 32 hexadecimal digits; throws EZ5TransportError on anything else.
TChannelKey ParseChannelKey(std::string_view hex);

// Upper bound on what one message may inflate to.
inline constexpr std::size_t kMaxInflatedMessageSize = 64u << 20;

// The channel envelope: magic "Z5BF", version 1, flags (bit 0: zlib), an 8-byte IV, then the
// zlib-compressed message enciphered with Blowfish-CBC and PKCS#7 padding. Every call draws a new IV.
std::string SealEnvelope(std::string_view message, const TChannelKey& key);

// The message inside an envelope. Anything that is not a sound envelope under `key` (too short, wrong
// magic, version or flags, ciphertext not a positive multiple of 8, bad padding, a zlib stream that
// does not inflate completely with a correct checksum, or more than `maxInflated` bytes) throws
// EZ5TransportError "damaged or undecipherable".
std::string OpenEnvelope(std::string_view envelope, const TChannelKey& key,
                         std::size_t maxInflated = kMaxInflatedMessageSize);

}  // namespace z5
