#include "security/base64.h"

#include <algorithm>
#include <array>

#include "security/security_errors.h"

namespace w6 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kPad = -2;
constexpr int kOther = -1;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kOther;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  table['='] = kPad;
  return table;
}
constexpr auto kDecode = MakeDecodeTable();

void EncodeGroup(const uint8_t* in, size_t n, char out[4]) {
  const uint32_t v = (uint32_t{in[0]} << 16) | (n > 1 ? uint32_t{in[1]} << 8 : 0) |
                     (n > 2 ? uint32_t{in[2]} : 0);
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = n > 2 ? kAlphabet[v & 63] : '=';
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  char group[4];
  for (size_t i = 0; i < data.size(); i += 3) {
    EncodeGroup(data.data() + i, std::min<size_t>(3, data.size() - i), group);
    out.append(group, 4);
  }
  return out;
}

std::vector<uint8_t> Base64DecodeStrict(std::string_view text) {
  std::vector<uint8_t> out;
  TBase64StreamDecoder decoder;
  for (char c : text) {
    const int v = kDecode[static_cast<uint8_t>(c)];
    if (v == kOther) throw EBase64Error("Invalid Base64 Character");
    if (v == kPad) break;
    decoder.Feed(std::string_view(&c, 1), out);
  }
  decoder.Finish(out);
  return out;
}

std::vector<uint8_t> Base64DecodeLenient(std::string_view text) {
  std::vector<uint8_t> out;
  TBase64StreamDecoder decoder;
  decoder.Feed(text, out);
  decoder.Finish(out);
  return out;
}

void TBase64LineEncoder::Put(char c, std::string& out) {
  out.push_back(c);
  if (++column_ == kLineLength) {
    out.append("\r\n");
    column_ = 0;
  }
}

void TBase64LineEncoder::Feed(std::span<const uint8_t> data, std::string& out) {
  size_t i = 0;
  char group[4];
  while (pendingCount_ > 0 && pendingCount_ < 3 && i < data.size()) pending_[pendingCount_++] = data[i++];
  if (pendingCount_ == 3) {
    EncodeGroup(pending_, 3, group);
    for (char c : group) Put(c, out);
    pendingCount_ = 0;
  }
  for (; i + 3 <= data.size(); i += 3) {
    EncodeGroup(data.data() + i, 3, group);
    for (char c : group) Put(c, out);
  }
  for (; i < data.size(); ++i) pending_[pendingCount_++] = data[i];
}

void TBase64LineEncoder::Finish(std::string& out) {
  if (pendingCount_ == 0) return;
  char group[4];
  EncodeGroup(pending_, pendingCount_, group);
  for (char c : group) Put(c, out);
  pendingCount_ = 0;
}

void TBase64StreamDecoder::Feed(std::string_view text, std::vector<uint8_t>& out) {
  for (char c : text) {
    const int v = kDecode[static_cast<uint8_t>(c)];
    if (v == kOther) continue;
    if (v == kPad) {
      Flush(out);
      continue;
    }
    bits_ = (bits_ << 6) | static_cast<uint32_t>(v);
    if (++sextets_ == 4) {
      out.push_back(static_cast<uint8_t>(bits_ >> 16));
      out.push_back(static_cast<uint8_t>(bits_ >> 8));
      out.push_back(static_cast<uint8_t>(bits_));
      bits_ = 0;
      sextets_ = 0;
    }
  }
}

// A group cut short by "=" or by the end of the text yields its whole bytes; a lone sextet holds none.
void TBase64StreamDecoder::Flush(std::vector<uint8_t>& out) {
  if (sextets_ >= 2) {
    const uint32_t v = bits_ << (6 * (4 - sextets_));
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (sextets_ == 3) out.push_back(static_cast<uint8_t>(v >> 8));
  }
  bits_ = 0;
  sextets_ = 0;
}

void TBase64StreamDecoder::Finish(std::vector<uint8_t>& out) { Flush(out); }

}  // namespace w6
