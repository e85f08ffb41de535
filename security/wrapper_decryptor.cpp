/*
 * Decrypts a wrapper in one pass, with three threads joined by two byte pipes. The first thread
 * decodes the payload, the second strips the Triple DES and its framing, and the third both saves
 * the archive and feeds a stream reader that extracts the entry into a hidden partial file. After
 * the threads join, the partial file is renamed onto the target only if the stream finished and
 * matches the archive's central directory. Otherwise the partial file is removed and the saved
 * archive is extracted with UnzipFile.
 */
#include "security/wrapper_decryptor.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "security/binary_file.h"
#include "security/byte_pipe.h"
#include "security/cvf_logging.h"
#include "security/security_errors.h"
#include "security/stage_threads.h"
#include "security/zip_archive.h"
#include "security/zip_stream_reader.h"

namespace w6 {
namespace {

constexpr size_t kBlock = TTripleDES::kBlockSize;

// Every block as it comes, except the last whole one, which is held back: it is the final block,
// of which only its count of bytes is written. Bytes after the last whole block are ignored.
void Decipher(TTripleDES& des, TBytePipe& in, TBytePipe& out) {
  // Example: a first chunk of 20 bytes holds back bytes 8..19 and deciphers 8 bytes. A next chunk
  // of 10 bytes gives 22 bytes together, holds back 14 of them and deciphers 8 more.
  std::vector<uint8_t> chunk;
  std::vector<uint8_t> held;  // the last whole block seen and any bytes after it
  while (in.Pop(chunk)) {
    if (!held.empty()) chunk.insert(chunk.begin(), held.begin(), held.end());
    const size_t whole = chunk.size() / kBlock * kBlock;
    const size_t keep = whole >= kBlock ? whole - kBlock : 0;
    held.assign(chunk.begin() + static_cast<std::ptrdiff_t>(keep), chunk.end());
    chunk.resize(keep);
    des.DecryptBlocks(chunk.data(), chunk.size());
    out.Push(std::move(chunk));
  }
  // Fewer than 8 bytes in total means there was no final block.
  if (held.size() < kBlock) throw ECipherError("Invalid file format");
  // Bytes beyond the last whole block are dropped here.
  held.resize(kBlock);
  des.DecryptBlocks(held.data(), kBlock);
  const uint8_t count = held.back();
  if (count >= kBlock) throw ECipherError("Invalid file format");
  held.resize(count);
  out.Push(std::move(held));
  out.Close();
}

// The central directory's first entry is the one the stream read.
bool AgreesWithDirectory(const std::string& archiveFile, const TZipStreamReader::TEntry& entry) {
  int code = 0;
  // The archive file saved during the stream is reopened read-only.
  zip_t* archive = zip_open(archiveFile.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  const bool agrees = zip_get_num_entries(archive, 0) >= 1 && zip_stat_index(archive, 0, ZIP_FL_ENC_RAW, &st) == 0 &&
                      st.name != nullptr && entry.name == st.name && st.comp_method == entry.method &&
                      st.encryption_method == (entry.encrypted ? ZIP_EM_TRAD_PKWARE : ZIP_EM_NONE) &&
                      st.crc == entry.crc && st.size == entry.size && st.comp_size == entry.packed;
  // zip_discard closes the archive without writing anything back.
  zip_discard(archive);
  return agrees;
}

}  // namespace

void DecryptFromWrapper(TXMLWrapperReader& wrapper, const TTripleDES::Key& sessionKey,
                        const std::string& archiveFile, const std::string& plainFile,
                        const std::string& password) {
  const std::string folder = ExtractFilePath(plainFile);
  // A mkdir failure, for example because the folder already exists, is ignored; creating the
  // partial file reports any real problem.
  if (!folder.empty()) ::mkdir(folder.c_str(), 0755);
  std::string stem = ".";
  stem += ExtractFileName(plainFile);
  // The partial file sits in the target's folder under a name that starts with a dot, so the later
  // rename stays on one file system.
  const std::string partial = CreateUniqueFile(folder, stem, ".part", 0666);
  bool streamed = false;
  try {
    TTripleDES des(sessionKey);
    auto archive = TBinaryFile::Create(archiveFile);
    auto plain = TBinaryFile::Create(partial);
    TZipStreamReader reader(password, plain);
    TBytePipe payload;
    TBytePipe archived;
    {
      // Both pipes are given to the stage threads, which can then close them if a stage fails.
      TStageThreads threads({&payload, &archived});
      threads.Start([&] {
        wrapper.DecodePayload([&](std::vector<uint8_t>&& bytes) { payload.Push(std::move(bytes)); });
        payload.Close();
      });
      threads.Start([&] { Decipher(des, payload, archived); });
      threads.Start([&] {
        std::vector<uint8_t> chunk;
        while (archived.Pop(chunk)) {
          archive.Write(chunk);
          reader.Feed(chunk);
        }
      });
      // The threads must be joined before the archive and plain files are closed.
      threads.Join();
    }
    archive.Close();
    plain.Close();
    streamed = reader.Complete() && AgreesWithDirectory(archiveFile, reader.Entry());
    if (streamed) {
      LogMessage("ZipKit " + archiveFile, lkDebug);
      LogMessage("Dest name " + plainFile, lkDebug);
      // std::rename replaces an existing plain file.
      if (std::rename(partial.c_str(), plainFile.c_str()) != 0) {
        throw EFCreateError(z5::platform::CreateErrorText(plainFile, errno));
      }
    }
  } catch (...) {
    DeleteFileQuietly(partial);
    throw;
  }
  // A stream that was incomplete or disagreeing is not treated as an error: the entry comes from
  // the saved archive instead.
  if (!streamed) {
    DeleteFileQuietly(partial);
    UnzipFile(archiveFile, plainFile, password);
  }
}

}  // namespace w6
