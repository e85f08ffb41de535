#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace w6 {

// Deflates one archive entry at normal strength (raw Deflate, level 6) and decides, as early as it safely can, whether the entry is to be stored instead: it is
// stored when the deflated data would come out larger than the file.
//
// While the verdict is open every piece ends with a sync flush, so that all input so far is in the
// output and the rest can add no more than zlib's bound for it; once that bound leaves the whole
// below the file's size the verdict is Deflate. Otherwise the verdict falls at Finish, which also
// corrects an early verdict should the output have grown past the file after all. The output
// depends only on the data and on the sizes of the pieces, so two runs over the same file fed in
// the same pieces give the same bytes. One object serves one thread at a time.
class TEntryDeflater {
 public:
  enum class TVerdict { Open, Deflate, Store };

  // `size` is the whole entry's size, the yardstick of the verdict.
  explicit TEntryDeflater(uint64_t size);
  ~TEntryDeflater();
  TEntryDeflater(const TEntryDeflater&) = delete;
  TEntryDeflater& operator=(const TEntryDeflater&) = delete;

  // Compresses the next piece, appending the output to `out`.
  void Feed(std::span<const uint8_t> piece, std::vector<uint8_t>& out);
  // Ends the stream, appending the rest of the output.
  void Finish(std::vector<uint8_t>& out);

  TVerdict Verdict() const { return verdict_; }
  uint64_t Consumed() const { return consumed_; }
  uint64_t Produced() const { return produced_; }
  uint32_t Crc() const { return crc_; }

 private:
  void Run(int flush, std::vector<uint8_t>& out);

  const uint64_t size_;
  z_stream stream_{};
  TVerdict verdict_ = TVerdict::Open;
  uint64_t consumed_ = 0;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace w6
