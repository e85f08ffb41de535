#include "security/entry_deflater.h"

#include <limits>

#include "security/security_errors.h"

namespace w6 {
namespace {

constexpr int kNormalStrength = 6;
// zlib's default: with it deflateBound is tight (about 0.03 % over the input), which lets the
// verdict fall within the first piece of compressible data.
constexpr int kMemLevel = 8;
constexpr uInt kMaxPiece = std::numeric_limits<uInt>::max() / 2;

}  // namespace

TEntryDeflater::TEntryDeflater(uint64_t size) : size_(size) {
  if (deflateInit2(&stream_, kNormalStrength, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw EZipError("Deflate is not available");
  }
  crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
}

TEntryDeflater::~TEntryDeflater() { deflateEnd(&stream_); }

void TEntryDeflater::Run(int flush, std::vector<uint8_t>& out) {
  for (;;) {
    const size_t start = out.size();
    const size_t room = 64 * 1024 + stream_.avail_in + stream_.avail_in / 8;
    out.resize(start + room);
    stream_.next_out = out.data() + start;
    stream_.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&stream_, flush);
    const size_t written = room - stream_.avail_out;
    out.resize(start + written);
    produced_ += written;
    if (rc == Z_STREAM_END) return;
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw EZipError("Deflate failure");
    // Done when the input is used up and the output buffer was not filled.
    if (stream_.avail_in == 0 && stream_.avail_out != 0 && flush != Z_FINISH) return;
  }
}

void TEntryDeflater::Feed(std::span<const uint8_t> piece, std::vector<uint8_t>& out) {
  if (piece.size() > kMaxPiece) throw EZipError("Deflate piece too large");
  crc_ = static_cast<uint32_t>(crc32(crc_, piece.data(), static_cast<uInt>(piece.size())));
  consumed_ += piece.size();
  stream_.next_in = const_cast<Bytef*>(piece.data());
  stream_.avail_in = static_cast<uInt>(piece.size());
  if (verdict_ != TVerdict::Open) {
    Run(Z_NO_FLUSH, out);
    return;
  }
  Run(Z_SYNC_FLUSH, out);
  if (consumed_ <= size_) {
    const uint64_t rest = size_ - consumed_;
    const uint64_t bound = rest > kMaxPiece ? rest + rest / 4 + 1024 : deflateBound(&stream_, static_cast<uLong>(rest));
    // Some slack for the final empty block that Finish adds.
    if (produced_ + bound + 64 <= size_) verdict_ = TVerdict::Deflate;
  }
}

void TEntryDeflater::Finish(std::vector<uint8_t>& out) {
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  Run(Z_FINISH, out);
  // An early verdict rests on zlib's bound; should the data have outgrown it after all, the rule
  // still holds.
  verdict_ = produced_ > consumed_ ? TVerdict::Store : TVerdict::Deflate;
}

}  // namespace w6
