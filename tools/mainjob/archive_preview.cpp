/*
 * Reads the first lines of a zip archive's first entry, decrypting it with the given password. The
 * unique_ptr deleters close the entry and the archive even when an error throws.
 */
#include "tools/mainjob/archive_preview.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace z5::mainjob {
namespace {

struct ArchiveCloser {
  // zip_discard closes the archive without writing anything back, which suits a read-only open.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

}  // namespace

std::vector<std::string> FirstLinesInArchive(const std::string& archive, const std::string& password,
                                             std::size_t count) {
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &error));
  if (!zip) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    const std::string text = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    throw std::runtime_error("cannot open " + archive + ": " + text);
  }
  if (zip_get_num_entries(zip.get(), 0) < 1) throw std::runtime_error(archive + " holds no file");
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index_encrypted(zip.get(), 0, 0, password.c_str()));
  if (!entry) {
    throw std::runtime_error("cannot read " + archive + ": " + zip_strerror(zip.get()));
  }

  // Each '\n' starts the next line and each '\r' is dropped. Reading stops once count + 1 lines
  // are started, so count=2 over "a\r\nb\nc" gives "a", "b" and an empty third line that is
  // removed below.
  std::vector<std::string> lines(1);
  char buffer[4096];
  zip_int64_t n = 0;
  while (lines.size() <= count && (n = zip_fread(entry.get(), buffer, sizeof buffer)) > 0) {
    for (zip_int64_t i = 0; i < n && lines.size() <= count; ++i) {
      if (buffer[i] == '\n') {
        lines.emplace_back();
      } else if (buffer[i] != '\r') {
        lines.back() += buffer[i];
      }
    }
  }
  if (n < 0) throw std::runtime_error("cannot read " + archive + ": " + zip_file_strerror(entry.get()));
  // Drops the empty line left after a final newline, or the only line when count is 0 or the entry
  // is empty.
  if (lines.back().empty()) lines.pop_back();
  if (lines.size() > count) lines.resize(count);
  return lines;
}

}  // namespace z5::mainjob
