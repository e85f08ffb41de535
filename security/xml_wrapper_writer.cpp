/*
 * Builds the wrapper XML and writes it through a temporary file that a rename puts in place. The
 * constructor escapes the key text and attributes and writes everything up to the CDATA opening.
 * Feed then appends Base64 lines, RewriteHead can overwrite the first line, and Commit writes the
 * closing tags and renames. WriteXMLWrapperFile drives this sequence from a payload file.
 */
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "security/base64.h"
#include "security/binary_file.h"
#include "security/security_errors.h"
#include "security/xml_wrapper.h"

namespace w6 {
namespace {

constexpr char kSchemaInstance[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr char kSchemaFile[] = "CvEncryption1_0.xsd";

// Characters above 126 become decimal character references. Text is UTF-8, so a whole sequence
// gives one reference to its code point (for the Latin-1 range the same number as its byte in a
// Western code page); a byte that starts no valid sequence is written as its own value.
size_t AppendReference(std::string& out, const std::string& text, size_t i) {
  // The lead byte fixes the sequence length and its top bits; C0, C1 and F5 or above start no
  // sequence.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t length = 0;
  uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    // Example: "é" is C3 A9, giving cp = (0x03 << 6) | 0x29 = 233, written as "&#233;" and
    // consuming two bytes.
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
  }
  // A sequence cut off by the end of the text counts as invalid.
  bool valid = length > 0 && i + length <= text.size();
  for (size_t k = 1; valid && k < length; ++k) {
    valid = (byte(i + k) & 0xC0) == 0x80;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum rejects overlong encodings, such as E0 80 80 for zero; surrogates and values past
  // 0x10FFFF are rejected too.
  const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (!valid || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    // A lone continuation byte such as A9 becomes "&#169;" and consumes one byte.
    out += "&#" + std::to_string(lead) + ";";
    return 1;
  }
  out += "&#" + std::to_string(cp) + ";";
  return length;
}

std::string Escape(const std::string& text, bool attribute) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<uint8_t>(c) > 126) {
      i += AppendReference(out, text, i);
      continue;
    }
    // Only & and < are escaped in text; > and control characters are kept as they are.
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '"' && attribute) {
      // Double quotes are escaped only in attributes, where they would otherwise end the quoted
      // value.
      out += "&#34;";
    } else {
      out += c;
    }
    ++i;
  }
  return out;
}

std::string Attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + Escape(value, true) + "\"";
}

}  // namespace

std::string WrapperNamespace(const std::string& namespaceHost) {
  return "http://" + namespaceHost + "/cvencryption";
}

TWrapperFileWriter::TWrapperFileWriter(const std::string& wrapperFile, const std::string& keyText,
                                       const std::string& keyName, const std::string& namespaceHost,
                                       const std::string& storedName)
    : wrapperFile_(wrapperFile) {
  const std::string ns = WrapperNamespace(namespaceHost);
  std::string text = "<?xml version=\"1.0\"?><EncryptedFiles" + Attribute("xmlns", ns) +
                     Attribute("xmlns:xsi", kSchemaInstance) +
                     Attribute("xsi:schemaLocation", ns + " " + kSchemaFile) + ">" + "<Key" +
                     Attribute("Name", keyName) + ">" + Escape(keyText, false) + "</Key>" +
                     "<Files" + Attribute("Count", "1") + ">" + "<File" +
                     Attribute("Filename", storedName) + "><![CDATA[";
  // The temporary file is created in the target's own folder, so the rename in Commit never has to
  // cross file systems.
  std::string stem = ".";
  stem += ExtractFileName(wrapperFile);
  partial_ = CreateUniqueFile(ExtractFilePath(wrapperFile), stem, ".tmp", 0666);
  try {
    file_.emplace(TBinaryFile::Create(partial_));
    file_->Write(text);
  } catch (...) {
    // If creation or the first write fails, the temporary file is removed before the error
    // propagates.
    DeleteFileQuietly(partial_);
    throw;
  }
  // This is the byte offset where the Base64 payload begins, which RewriteHead overwrites.
  payloadOffset_ = static_cast<int64_t>(text.size());
}

TWrapperFileWriter::~TWrapperFileWriter() {
  // Commit clears partial_, so only an uncommitted file is removed; the file is closed before it
  // is deleted.
  if (!partial_.empty()) {
    file_.reset();
    DeleteFileQuietly(partial_);
  }
}

void TWrapperFileWriter::Feed(std::span<const uint8_t> payload) {
  buffer_.clear();
  // The encoder keeps any partial line between calls, so each Feed writes only complete output.
  encoder_.Feed(payload, buffer_);
  file_->Write(buffer_);
}

void TWrapperFileWriter::RewriteHead(std::span<const uint8_t> head) {
  // The head must be exactly one Base64 line of input.
  if (head.size() != kHeadSize) throw EWriteError("Stream write error");
  std::string line;
  TBase64LineEncoder encoder;
  // A fresh encoder works here because each line's encoding depends only on its own bytes, so the
  // new line has the same length as the one it replaces.
  encoder.Feed(head, line);
  // pwrite writes at the given offset without moving the file position, so later writes still
  // append.
  if (::pwrite(file_->Handle(), line.data(), line.size(), payloadOffset_) != static_cast<ssize_t>(line.size())) {
    throw EWriteError("Stream write error");
  }
}

void TWrapperFileWriter::Commit() {
  buffer_.clear();
  encoder_.Finish(buffer_);
  buffer_ += "]]></File></Files></EncryptedFiles>";
  file_->Write(buffer_);
  file_->Close();
  // rename replaces any existing wrapper; if it fails, partial_ is still set and the destructor
  // deletes the temporary file.
  if (std::rename(partial_.c_str(), wrapperFile_.c_str()) != 0) throw EWriteError("Stream write error");
  partial_.clear();
}

void WriteXMLWrapperFile(const std::string& payloadFile, const std::string& wrapperFile,
                         const std::string& keyText, const std::string& keyName,
                         const std::string& namespaceHost, const std::string& storedName) {
  // An unreadable payload raises before any wrapper file exists.
  auto payload = TBinaryFile::OpenRead(payloadFile);
  std::optional<TWrapperFileWriter> out;
  try {
    out.emplace(wrapperFile, keyText, keyName, namespaceHost,
                storedName.empty() ? ExtractFileName(payloadFile) : storedName);
  } catch (const std::exception&) {
    return;  // the wrapper could not be created: the caller sees no file
  }
  // 933888 bytes is a multiple of 57, so every read except the last ends on a line boundary.
  std::vector<uint8_t> buffer(57 * 16 * 1024);  // whole lines of input
  for (;;) {
    const size_t n = payload.Read(buffer);
    try {
      out->Feed(std::span(buffer.data(), n));
      // A short read marks the end. A payload whose size is an exact multiple of the buffer ends
      // with a read of zero bytes, which feeds nothing and commits; an empty payload commits on
      // its first read.
      if (n < buffer.size()) out->Commit();
    } catch (const std::exception&) {
      // Returning destroys the writer, which deletes the temporary file.
      return;  // not written: the partial file goes with the writer
    }
    if (n < buffer.size()) break;
  }
}

}  // namespace w6
