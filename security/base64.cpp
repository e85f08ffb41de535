/*
 * Encodes and decodes standard Base64, both in one call and as streams fed in pieces. A 256-entry
 * table maps each byte to its sextet value, a pad marker or an other marker. The strict decoder
 * checks each character against it and hands them to the stream decoder one at a time, while the
 * lenient decoder feeds it the whole text. Between calls the line encoder keeps at most two
 * leftover input bytes and its output column.
 */
#include "security/base64.h"

#include <algorithm>
#include <array>

#include "security/security_errors.h"

namespace w6 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both markers are negative, so OR-ing four table entries tests all of them at once in Feed.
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
  // Missing bytes count as zero. For example, n == 1 with byte 0x4D gives v = 0x4D0000, which is
  // sextets 19 and 16, so the output is "TQ==".
  const uint32_t v = (uint32_t{in[0]} << 16) | (n > 1 ? uint32_t{in[1]} << 8 : 0) |
                     (n > 2 ? uint32_t{in[2]} : 0);
  out[0] = kAlphabet[(v >> 18) & 63];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = n > 2 ? kAlphabet[v & 63] : '=';
}

// Room for `more` elements, growing geometrically so that many small pieces stay linear.
template <typename Buffer>
void MakeRoom(Buffer& out, size_t more) {
  if (out.capacity() - out.size() < more) out.reserve(std::max(out.size() + more, out.capacity() * 2));
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> data) {
  std::string out;
  // This is the exact size, because each started group of three bytes gives four characters: 4
  // bytes give (4+2)/3*4 = 8.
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
    // The first '=' ends the data, and everything after it is ignored, invalid characters
    // included.
    if (v == kPad) break;
    // Characters arrive one at a time, so the decoder never takes its four-character fast path
    // here. The view over `c` is used only during the call.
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
  // 76/4 = 19 groups of three, so 57 input bytes fill one line.
  static constexpr size_t kLineInput = kLineLength / 4 * 3;
  size_t i = 0;
  char group[4];
  while (pendingCount_ > 0 && pendingCount_ < 3 && i < data.size()) pending_[pendingCount_++] = data[i++];
  if (pendingCount_ == 3) {
    EncodeGroup(pending_, 3, group);
    for (char c : group) Put(c, out);
    pendingCount_ = 0;
  }
  // Reserves room for the full lines ahead plus one partial line and its CR LF.
  MakeRoom(out, (data.size() - i) / kLineInput * (kLineLength + 2) + kLineLength + 2);
  while (i + 3 <= data.size()) {
    // A whole line can be written straight into the buffer only when the column is at a line
    // start. Otherwise groups go through Put, which breaks lines one character at a time. After a
    // fast line the column stays 0.
    if (column_ == 0 && i + kLineInput <= data.size()) {
      // A whole line at once.
      const size_t at = out.size();
      out.resize(at + kLineLength + 2);
      char* p = out.data() + at;
      for (size_t k = 0; k < kLineInput; k += 3, p += 4) EncodeGroup(data.data() + i + k, 3, p);
      p[0] = '\r';
      p[1] = '\n';
      i += kLineInput;
      continue;
    }
    EncodeGroup(data.data() + i, 3, group);
    for (char c : group) Put(c, out);
    i += 3;
  }
  // At most two bytes are left here, and they wait for the next Feed or for Finish.
  for (; i < data.size(); ++i) pending_[pendingCount_++] = data[i];
}

void TBase64LineEncoder::Finish(std::string& out) {
  // Nothing pending means no output, so an input that filled whole lines ends with its final CR
  // LF.
  if (pendingCount_ == 0) return;
  char group[4];
  EncodeGroup(pending_, pendingCount_, group);
  for (char c : group) Put(c, out);
  pendingCount_ = 0;
}

void TBase64StreamDecoder::Feed(std::string_view text, std::vector<uint8_t>& out) {
  // Room for three bytes per four characters, plus the bytes of a group completed from earlier
  // pieces.
  MakeRoom(out, text.size() / 4 * 3 + 3);
  const auto sextet = [&](size_t k) { return kDecode[static_cast<uint8_t>(text[k])]; };
  for (size_t i = 0; i < text.size();) {
    if (sextets_ == 0 && i + 4 <= text.size()) {
      // Four characters of the alphabet in a row: one whole group.
      const int a = sextet(i), b = sextet(i + 1), c = sextet(i + 2), d = sextet(i + 3);
      // A pad or other character makes the OR negative, and this position then falls back to the
      // per-character path.
      if ((a | b | c | d) >= 0) {
        const uint32_t v = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                           (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
        out.push_back(static_cast<uint8_t>(v >> 16));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
        i += 4;
        continue;
      }
    }
    const int v = sextet(i++);
    // Characters outside the alphabet are skipped without touching the partial group, so CR LF or
    // blanks never split it.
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
    // Left-aligns the partial bits. Three sextets hold 18 bits, which shifted by 6 fill 24 and
    // give two whole bytes; two sextets give one byte.
    const uint32_t v = bits_ << (6 * (4 - sextets_));
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (sextets_ == 3) out.push_back(static_cast<uint8_t>(v >> 8));
  }
  bits_ = 0;
  sextets_ = 0;
}

void TBase64StreamDecoder::Finish(std::vector<uint8_t>& out) { Flush(out); }

}  // namespace w6
