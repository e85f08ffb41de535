/*
 * Writes query results to CSV files that appear whole or not at all. WriteCsv steps the statement
 * and turns each value into a field with CsvField. It hands the text to a TFileWriter, which
 * collects it in blocks and writes them to a temporary file made by mkstemp. That file is then
 * given its mode, synced, closed and renamed onto the target. Throw reports the errno of the call
 * that has just failed, so it must follow that call directly.
 */
#include "tools/querykit/csv_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/shared_folder.h"
#include "platform/unique_fd.h"
#include "tools/querykit/shared_folder.h"

namespace cvqk {
namespace {

[[noreturn]] void Throw(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Buffers a file's content and writes it in large blocks.
class TFileWriter {
 public:
  explicit TFileWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) { buffer_.reserve(kBlock * 2); }
  // Writes once the buffer reaches 64 KiB. Nothing is written on destruction, so the caller must
  // Flush at the end.
  void Append(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kBlock) Flush();
  }
  void Flush() {
    // write may take only part of the buffer or be interrupted by a signal, so the loop resumes
    // from `done` until every byte is out.
    for (size_t done = 0; done < buffer_.size();) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Throw("Cannot write " + name_);
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  int fd_;
  std::string name_;
  std::string buffer_;
};

}  // namespace

std::string CsvField(std::string_view text) {
  // Text with no comma, quote, CR or LF is returned unchanged; otherwise it is quoted with quotes
  // doubled, so `say "hi"` becomes `"say ""hi"""`.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

int64_t WriteCsv(TSqliteStatement& statement, const std::string& fileName) {
  std::string temp = fileName + ".XXXXXX";
  // mkstemp replaces the X's of temp in place, so temp then names the real file for the error
  // texts and the unlink below.
  z5::platform::UniqueFd fd(mkstemp(temp.data()));
  if (!fd.valid()) Throw("Cannot create " + temp);
  try {
    sqlite3_stmt* stmt = statement.Handle();
    const int columns = sqlite3_column_count(stmt);
    TFileWriter out(fd.get(), temp);
    for (int c = 0; c < columns; ++c) {
      if (c > 0) out.Append(",");
      const char* name = sqlite3_column_name(stmt, c);
      out.Append(CsvField(name != nullptr ? name : ""));
    }
    out.Append("\r\n");
    int64_t rows = 0;
    while (statement.Step()) {
      for (int c = 0; c < columns; ++c) {
        if (c > 0) out.Append(",");
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        if (text != nullptr) {
          // The length comes from sqlite3_column_bytes, read after the text, so a value holding
          // NUL bytes is written whole.
          out.Append(CsvField(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, c)))));
        }
      }
      out.Append("\r\n");
      ++rows;
    }
    out.Flush();
    // Results hold patient data: the practice's group may read them (another user's data client
    // packs them), and in its shared folder replace them, nobody else.
    const mode_t mode = z5::platform::ModeInFolder(z5::platform::FolderOf(fileName), kPatientDataFileMode);
    // The mode is set and the data synced before the rename, so the file never shows under its
    // final name with other permissions or unwritten content.
    if (fchmod(fd.get(), mode) != 0 || fsync(fd.get()) != 0) Throw("Cannot write " + temp);
    // Close is checked because it can report a failed write.
    if (!fd.Close()) Throw("Cannot write " + temp);
    // rename replaces any existing file of that name in one step.
    if (std::rename(temp.c_str(), fileName.c_str()) != 0) Throw("Cannot rename " + temp + " to " + fileName);
    return rows;
  } catch (...) {
    ::unlink(temp.c_str());
    // The temporary file is removed on any failure, leaving fileName as it was.
    throw;
  }
}

}  // namespace cvqk
