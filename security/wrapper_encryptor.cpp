#include "security/wrapper_encryptor.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "security/binary_file.h"
#include "security/byte_pipe.h"
#include "security/entry_deflater.h"
#include "security/security_errors.h"
#include "security/stage_threads.h"
#include "security/xml_wrapper.h"
#include "security/zip_stream_writer.h"

namespace w6 {
namespace {

constexpr size_t kPiece = 1 << 20;
// Compressible data settles the verdict within a piece or two; what is still open after this
// much is treated as incompressible until Deflate proves otherwise.
constexpr uint64_t kProbeWindow = 4 * kPiece;
constexpr size_t kBlock = TTripleDES::kBlockSize;
constexpr size_t kHeadPlain = 64;  // whole blocks covering the payload's first Base64 line

using TPieces = std::vector<std::vector<uint8_t>>;

[[noreturn]] void SourceChanged() { throw EZipError("Source file changed while it was read"); }

// Deflate's output outgrew the file after an early verdict: the entry is to be stored.
class EDeflateGrew : public std::exception {};

// A file read in pieces of kPiece bytes; only the last one is shorter. The same file always
// comes in the same pieces, which keeps Deflate's output the same from one pass to the next.
class TPieceReader {
 public:
  explicit TPieceReader(const std::string& fileName) : file_(TBinaryFile::OpenRead(fileName)) {}

  bool Next(std::vector<uint8_t>& piece) {
    if (ended_) return false;
    piece.resize(kPiece);
    piece.resize(file_.Read(piece));
    ended_ = piece.size() < kPiece;
    return !piece.empty();
  }
  int Handle() const { return file_.Handle(); }
  uint64_t Size() const { return static_cast<uint64_t>(file_.Size()); }

 private:
  TBinaryFile file_;
  bool ended_ = false;
};

// Archive bytes in, wrapper file out: Triple DES and Base64, each on a thread of its own. The
// archive's producer runs on a third thread started through Threads() and pushes into Input().
class TPayloadStages {
 public:
  explicit TPayloadStages(const TWrapperJob& job)
      : des_(job.sessionKey),
        writer_(job.wrapperFile, job.keyText, job.keyName, job.namespaceHost, job.storedName),
        threads_({&archive_, &payload_}) {
    threads_.Start([this] { Encipher(); });
    threads_.Start([this] { Wrap(); });
  }

  TBytePipe& Input() { return archive_; }
  TStageThreads& Threads() { return threads_; }

  // Waits for all stages, puts the archive's final local header in place and moves the wrapper
  // into place. ECB and Base64 keep the payload's first line independent of everything after it,
  // so that line alone is written again.
  void Finish(const std::vector<uint8_t>& localHeader) {
    threads_.Join();
    if (headPlain_.size() < kHeadPlain) {
      throw EZipError("Archive too short");
    }
    std::copy_n(localHeader.begin(), std::min(localHeader.size(), kHeadPlain), headPlain_.begin());
    des_.EncryptBlocks(headPlain_.data(), kHeadPlain);
    writer_.RewriteHead(std::span(headPlain_.data(), TWrapperFileWriter::kHeadSize));
    writer_.Commit();
  }

 private:
  static void Keep(std::vector<uint8_t>& head, size_t limit, const std::vector<uint8_t>& bytes) {
    const size_t take = std::min(limit - std::min(limit, head.size()), bytes.size());
    head.insert(head.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  }

  // Whole blocks as they come; then the final block with the count of the bytes left over.
  void Encipher() {
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> carry;
    while (archive_.Pop(chunk)) {
      Keep(headPlain_, kHeadPlain, chunk);
      if (!carry.empty()) {
        chunk.insert(chunk.begin(), carry.begin(), carry.end());
        carry.clear();
      }
      const size_t whole = chunk.size() / kBlock * kBlock;
      carry.assign(chunk.begin() + static_cast<std::ptrdiff_t>(whole), chunk.end());
      chunk.resize(whole);
      des_.EncryptBlocks(chunk.data(), chunk.size());
      payload_.Push(std::move(chunk));
    }
    std::vector<uint8_t> last(kBlock, 0);
    std::copy(carry.begin(), carry.end(), last.begin());
    last.back() = static_cast<uint8_t>(carry.size());
    des_.EncryptBlocks(last.data(), last.size());
    payload_.Push(std::move(last));
    payload_.Close();
  }

  void Wrap() {
    std::vector<uint8_t> chunk;
    while (payload_.Pop(chunk)) writer_.Feed(chunk);
  }

  TTripleDES des_;
  TWrapperFileWriter writer_;
  TBytePipe archive_;
  TBytePipe payload_;
  std::vector<uint8_t> headPlain_;   // the Encipher thread's until joined
  TStageThreads threads_;            // last: stops before the members it uses go
};

TZipStreamWriter::TSink PushTo(TBytePipe& pipe) {
  return [&pipe](std::vector<uint8_t>&& bytes) { pipe.Push(std::move(bytes)); };
}

// The stored form, read from the file's start.
void ProduceStored(const TWrapperJob& job, TZipEntryInfo entry, uint64_t size, TBytePipe& out,
                   std::vector<uint8_t>& localHeader) {
  TPieceReader reader(job.plainFile);
  entry.method = 0;
  TZipStreamWriter zip(entry, job.password, PushTo(out));
  zip.Begin();
  uLong crc = crc32(0, nullptr, 0);
  uint64_t total = 0;
  std::vector<uint8_t> piece;
  while (reader.Next(piece)) {
    crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size()));
    total += piece.size();
    if (total > size) SourceChanged();
    zip.Data(std::move(piece));
  }
  if (total != size) SourceChanged();
  zip.End(static_cast<uint32_t>(crc), total);
  out.Close();
  localHeader = zip.LocalHeader();
}

// The deflated form: what the deflater has already produced (`held`), then the rest of the file.
void ProduceDeflated(const TWrapperJob& job, TZipEntryInfo entry, uint64_t size, TEntryDeflater& deflater,
                     TPieces& held, TPieceReader& reader, bool finished, TBytePipe& out,
                     std::vector<uint8_t>& localHeader) {
  entry.method = 8;
  TZipStreamWriter zip(entry, job.password, PushTo(out));
  zip.Begin();
  for (auto& bytes : held) zip.Data(std::move(bytes));
  held.clear();
  std::vector<uint8_t> piece;
  std::vector<uint8_t> bytes;
  if (!finished) {
    while (reader.Next(piece)) {
      bytes.clear();
      deflater.Feed(piece, bytes);
      if (deflater.Consumed() > size) SourceChanged();
      zip.Data(std::move(bytes));
    }
    bytes.clear();
    deflater.Finish(bytes);
    zip.Data(std::move(bytes));
  }
  if (deflater.Consumed() != size) SourceChanged();
  if (deflater.Verdict() != TEntryDeflater::TVerdict::Deflate) throw EDeflateGrew();
  zip.End(deflater.Crc(), size);
  out.Close();
  localHeader = zip.LocalHeader();
}

void RunStored(const TWrapperJob& job, const TZipEntryInfo& entry, uint64_t size) {
  std::vector<uint8_t> header;  // outlives the stages, whose producer fills it
  TPayloadStages stages(job);
  stages.Threads().Start([&] { ProduceStored(job, entry, size, stages.Input(), header); });
  stages.Finish(header);
}

void RunDeflated(const TWrapperJob& job, const TZipEntryInfo& entry, uint64_t size, TEntryDeflater& deflater,
                 TPieces& held, TPieceReader& reader, bool finished) {
  try {
    std::vector<uint8_t> header;
    TPayloadStages stages(job);
    stages.Threads().Start([&] {
      ProduceDeflated(job, entry, size, deflater, held, reader, finished, stages.Input(), header);
    });
    stages.Finish(header);
  } catch (const EDeflateGrew&) {
    RunStored(job, entry, size);
  }
}

void Encrypt(const TWrapperJob& job) {
  TPieceReader probe(job.plainFile);
  const uint64_t size = probe.Size();
  if (size > kMaxStreamedFile) throw EZipError("Entry too large for the archive");
  const TZipEntryInfo entry = EntryInfoOfFile(ExtractFileName(job.plainFile), probe.Handle());

  auto deflater = std::make_unique<TEntryDeflater>(size);
  TPieces held;
  std::vector<uint8_t> piece;
  bool finished = false;
  while (deflater->Verdict() == TEntryDeflater::TVerdict::Open && deflater->Consumed() < kProbeWindow) {
    held.emplace_back();
    if (!probe.Next(piece)) {
      deflater->Finish(held.back());
      finished = true;
      break;
    }
    deflater->Feed(piece, held.back());
  }
  if (deflater->Verdict() == TEntryDeflater::TVerdict::Deflate) {
    RunDeflated(job, entry, size, *deflater, held, probe, finished);
    return;
  }
  held.clear();

  // Stored, for certain or for now: Deflate goes on here only to reach its verdict.
  std::vector<uint8_t> header;  // outlives the stages, whose producer fills it
  TPayloadStages stages(job);
  stages.Threads().Start([&] { ProduceStored(job, entry, size, stages.Input(), header); });
  std::vector<uint8_t> scrap;
  while (deflater->Verdict() == TEntryDeflater::TVerdict::Open && !stages.Threads().Failed()) {
    scrap.clear();
    if (probe.Next(piece)) {
      deflater->Feed(piece, scrap);
    } else {
      deflater->Finish(scrap);
    }
  }
  if (deflater->Verdict() != TEntryDeflater::TVerdict::Deflate) {
    stages.Finish(header);
    return;
  }
  stages.Threads().Cancel();

  // Deflate won after all: the deflated form, from the start.
  TPieceReader reader(job.plainFile);
  TEntryDeflater again(size);
  TPieces none;
  RunDeflated(job, entry, size, again, none, reader, false);
}

}  // namespace

bool FitsOneStream(const std::string& plainFile) {
  struct stat st {};
  return ::stat(plainFile.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= kMaxStreamedFile;
}

void EncryptIntoWrapper(const TWrapperJob& job) {
  try {
    Encrypt(job);
  } catch (const EWriteError&) {
    // Only the wrapper is written: a wrapper that cannot be written is no error.
  }
}

}  // namespace w6
