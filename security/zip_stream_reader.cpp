/*
 * Runs a state machine over the archive's first local entry as its bytes arrive. Feed passes each
 * chunk to the reader for the current state, which returns how many bytes it used, so a header
 * split across chunks collects in header_. Header parses and vets the local header; Check
 * deciphers the 12-byte encryption header and tests its check byte; Data deciphers, then copies or
 * inflates into out_ through Emit, which keeps the CRC and size. Done compares those with the
 * header. Every failure goes to GaveUp, and after that, or after Done, Feed ignores all further
 * bytes.
 */
#include "security/zip_stream_reader.h"

#include <algorithm>

namespace w6 {
namespace {

constexpr size_t kFixedHeader = 30;
constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagDescriptor = 1 << 3;
constexpr uint16_t kFlagStrongEncryption = 1 << 6;
constexpr uint16_t kFlagMaskedHeader = 1 << 13;
constexpr uint32_t kZip64Mark = 0xFFFFFFFFu;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

TZipStreamReader::TZipStreamReader(const std::string& password, TBinaryFile& out)
    : password_(password), out_(out), crc_(crc32(0, nullptr, 0)) {}

TZipStreamReader::~TZipStreamReader() {
  if (inflating_) inflateEnd(&inflater_);
}

// Each reader consumes a prefix of the chunk; the loop feeds the rest to whatever state that
// reader left behind.
void TZipStreamReader::Feed(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    size_t used = 0;
    switch (state_) {
      case TState::Header: used = ReadHeader(bytes); break;
      case TState::Check: used = ReadCheck(bytes); break;
      case TState::Data: used = ReadData(bytes); break;
      case TState::Done:
      case TState::GaveUp: return;  // the rest of the archive is not ours to read
    }
    bytes = bytes.subspan(used);
  }
}

void TZipStreamReader::GiveUp() { state_ = TState::GaveUp; }

size_t TZipStreamReader::ReadHeader(std::span<const uint8_t> bytes) {
  const size_t before = header_.size();
  size_t want = kFixedHeader;
  // The header is read in two steps: first the 30 fixed bytes, then the name and extra field,
  // whose lengths sit at offsets 26 and 28. For example, a name of 8 bytes and no extra field
  // makes want 38 on the second pass.
  if (before >= kFixedHeader) want += Get16(&header_[26]) + Get16(&header_[28]);
  const size_t take = std::min(want - before, bytes.size());
  header_.insert(header_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  if (header_.size() < want) return take;
  if (want == kFixedHeader) {
    // Only the signature is checked at this stage; GiveUp still returns take, and Feed then stops.
    if (Get32(header_.data()) != 0x04034b50) GiveUp();
    return take;  // the name and the extra field follow
  }

  const uint8_t* h = header_.data();
  flags_ = Get16(h + 6);
  entry_.method = Get16(h + 8);
  time_ = Get16(h + 10);
  headerCrc_ = Get32(h + 14);
  headerPacked_ = Get32(h + 18);
  headerSize_ = Get32(h + 22);
  entry_.name.assign(reinterpret_cast<const char*>(h + kFixedHeader), Get16(h + 26));
  entry_.encrypted = (flags_ & kFlagEncrypted) != 0;
  // With a data descriptor, zero sizes here mean "see the descriptor".
  sizesKnown_ = !(flags_ & kFlagDescriptor) || headerPacked_ != 0 || headerSize_ != 0 || headerCrc_ != 0;
  // Stored data has no end marker of its own, so a stored entry is read only when its sizes are in
  // the header. A deflated stream marks its own end.
  const bool readable = (flags_ & (kFlagStrongEncryption | kFlagMaskedHeader)) == 0 &&
                        (entry_.method == 0 || entry_.method == 8) && headerPacked_ != kZip64Mark &&
                        headerSize_ != kZip64Mark && (!entry_.encrypted || !password_.empty()) &&
                        (entry_.method == 8 || sizesKnown_);
  if (!readable) {
    GiveUp();
    return take;
  }
  if (entry_.method == 8) {
    // Negative window bits select raw deflate, since zip entries carry no zlib header. inflating_
    // tells the destructor to release the stream.
    if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) {
      GiveUp();
      return take;
    }
    inflating_ = true;
  }
  header_.clear();
  if (entry_.encrypted) {
    crypto_ = std::make_unique<TZipCrypto>(password_);
    state_ = TState::Check;
  } else {
    state_ = TState::Data;
    // An unencrypted stored entry with zero packed bytes gets no ReadData call, so it is finished
    // here.
    if (entry_.method == 0 && headerPacked_ == 0) Done();
  }
  return take;
}

// The encryption header: its last byte checks the password.
size_t TZipStreamReader::ReadCheck(std::span<const uint8_t> bytes) {
  const size_t take = std::min(TZipCrypto::kHeaderSize - header_.size(), bytes.size());
  header_.insert(header_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  if (header_.size() < TZipCrypto::kHeaderSize) return take;
  // The header goes through crypto_, so its keys move on to the data that follows; packed starts
  // at 12 to match the header's packed size, which includes this header.
  crypto_->Decrypt(header_.data(), header_.size());
  entry_.packed = TZipCrypto::kHeaderSize;
  // With a data descriptor the CRC is not known in advance, so the check byte is the high byte of
  // the time; for example, time 0x5A21 gives 0x5A. Otherwise it is the high byte of the CRC.
  const uint8_t check = (flags_ & kFlagDescriptor) ? static_cast<uint8_t>(time_ >> 8)
                                                   : static_cast<uint8_t>(headerCrc_ >> 24);
  if (header_.back() != check || (sizesKnown_ && headerPacked_ < TZipCrypto::kHeaderSize)) {
    GiveUp();
    return take;
  }
  state_ = TState::Data;
  // An encrypted stored entry whose packed size is exactly 12 has no data, so it is finished here.
  if (entry_.method == 0 && headerPacked_ == TZipCrypto::kHeaderSize) Done();
  return take;
}

size_t TZipStreamReader::ReadData(std::span<const uint8_t> bytes) {
  size_t take = bytes.size();
  // The data is capped at what remains of the packed size, so the next record is not read as data.
  // For example, with a packed size of 100 and 92 already read, a 50-byte chunk gives take 8.
  if (sizesKnown_) take = static_cast<size_t>(std::min<uint64_t>(take, headerPacked_ - entry_.packed));
  scratch_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  if (crypto_) crypto_->Decrypt(scratch_.data(), scratch_.size());

  if (entry_.method == 0) {
    entry_.packed += take;
    Emit(scratch_.data(), scratch_.size());
    if (entry_.packed == headerPacked_) Done();
    return take;
  }

  inflater_.next_in = scratch_.data();
  inflater_.avail_in = static_cast<uInt>(scratch_.size());
  output_.resize(256 * 1024);
  int rc = Z_OK;
  // The loop goes on while input remains, or while the last call filled the whole buffer and more
  // output may be waiting. Z_BUF_ERROR means no progress is possible without more input.
  while (rc == Z_OK && (inflater_.avail_in > 0 || inflater_.avail_out == 0)) {
    inflater_.next_out = output_.data();
    inflater_.avail_out = static_cast<uInt>(output_.size());
    rc = inflate(&inflater_, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      GiveUp();
      return take;
    }
    Emit(output_.data(), output_.size() - inflater_.avail_out);
    if (rc == Z_BUF_ERROR) break;
  }
  // At the stream's end, the bytes deflate left unused belong to the records after the entry.
  // Returning used leaves them to Feed, which stops because the state is now Done.
  const size_t used = take - inflater_.avail_in;
  entry_.packed += used;
  if (rc == Z_STREAM_END) {
    Done();
    return used;
  }
  // All packed bytes are in, but the deflate stream has not ended.
  if (sizesKnown_ && entry_.packed == headerPacked_) GiveUp();  // the data ended before the stream
  return take;
}

void TZipStreamReader::Emit(const uint8_t* data, size_t size) {
  if (size == 0) return;
  crc_ = crc32(crc_, data, static_cast<uInt>(size));
  entry_.size += size;
  out_.Write(std::span(data, size));
}

void TZipStreamReader::Done() {
  entry_.crc = static_cast<uint32_t>(crc_);
  // When the sizes are unknown (descriptor, with zeros in the header), there is nothing to
  // compare. Otherwise the CRC, the extracted size and the packed size (encryption header
  // included) must all match.
  const bool agrees = !sizesKnown_ || (entry_.crc == headerCrc_ && entry_.size == headerSize_ &&
                                       entry_.packed == headerPacked_);
  state_ = agrees ? TState::Done : TState::GaveUp;
}

}  // namespace w6
