#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "security/base64.h"
#include "security/binary_file.h"

namespace w6 {

// The wrapper document: the encrypted session key and the payload in Base64, in one XML file.
//
//   <?xml version="1.0"?><EncryptedFiles xmlns=... xmlns:xsi=... xsi:schemaLocation=...>
//   <Key Name="...">key text</Key><Files Count="1"><File Filename="..."><![CDATA[...]]></File>
//   </Files></EncryptedFiles>
//
// all on one line; the only line breaks are the CR LF after every 76 Base64 characters.

// The wrapper namespace URI for a namespace host.
std::string WrapperNamespace(const std::string& namespaceHost);

// Writes the wrapper for `payloadFile` to `wrapperFile`, replacing any file of that name. The
// payload is streamed, so its size does not matter for memory. `storedName` is the Filename
// written; empty means the name part of `payloadFile`. A payload that cannot be read raises
// EFOpenError; a wrapper that cannot be written is not reported: it is simply not there afterwards
// (a partly written one never is, as it is moved into place only when complete).
void WriteXMLWrapperFile(const std::string& payloadFile, const std::string& wrapperFile,
                         const std::string& keyText, const std::string& keyName,
                         const std::string& namespaceHost, const std::string& storedName = "");

// Writes a wrapper piece by piece: the document up to the payload at once, then the payload in
// Base64 lines as it comes, then the rest. The file is written under a temporary name beside
// `wrapperFile` and moved into place by Commit; a writer destroyed before that leaves nothing.
// Failures raise the file errors of security_errors.h. One thread at a time.
class TWrapperFileWriter {
 public:
  // The first line of the payload: Base64 keeps every line independent of the others.
  static constexpr size_t kHeadSize = TBase64LineEncoder::kLineLength / 4 * 3;

  TWrapperFileWriter(const std::string& wrapperFile, const std::string& keyText, const std::string& keyName,
                     const std::string& namespaceHost, const std::string& storedName);
  ~TWrapperFileWriter();
  TWrapperFileWriter(const TWrapperFileWriter&) = delete;
  TWrapperFileWriter& operator=(const TWrapperFileWriter&) = delete;

  void Feed(std::span<const uint8_t> payload);
  // Writes the first kHeadSize payload bytes again, over those fed before (the payload must have
  // been at least that long).
  void RewriteHead(std::span<const uint8_t> head);
  void Commit();

 private:
  std::string wrapperFile_;
  std::string partial_;
  std::optional<TBinaryFile> file_;
  int64_t payloadOffset_ = 0;
  TBase64LineEncoder encoder_;
  std::string buffer_;
};

// The Key element of a wrapper: its text and its Name attribute.
struct TWrapperKey {
  std::string text;
  std::string name;
};

// Reads a wrapper: the key at once, the payload when asked, streamed from the file. Failures
// raise EXMLWrapperError "ReadXMLWRapperFile error.\r\n<cause>", as ReadXMLWRapperFile does; the
// key read before a failure is kept in `key`. One thread at a time.
class TXMLWrapperReader {
 public:
  TXMLWrapperReader(const std::string& wrapperFile, TWrapperKey& key);
  ~TXMLWrapperReader();
  TXMLWrapperReader(const TXMLWrapperReader&) = delete;
  TXMLWrapperReader& operator=(const TXMLWrapperReader&) = delete;

  // The stored Filename reduced to its final name part; empty when the wrapper holds no payload.
  const std::string& PayloadName() const { return payloadName_; }

  // Hands the decoded payload to `sink` piece by piece.
  void DecodePayload(const std::function<void(std::vector<uint8_t>&&)>& sink);

 private:
  struct TDocument;
  std::unique_ptr<TDocument> document_;
  std::string payloadName_;
};

// Chooses the file that receives the payload of a wrapper, given the wrapper's folder (with its
// trailing '/') and the stored Filename reduced to its final name part.
using TPayloadTarget = std::function<std::string(const std::string& folder, const std::string& name)>;

// Reads a wrapper: its key text and key name, and writes the decoded payload (by default into the
// wrapper's folder under the stored name, replacing any file of that name), answering that file's
// name, or an empty name when the wrapper holds no payload. Failures raise EXMLWrapperError
// "ReadXMLWRapperFile error.\r\n<cause>", the cause "File corrupt" for a document that does not
// parse and "EncryptedFiles Element missing" for a root with fewer than two children. The payload
// is streamed from the file, so its size does not matter for memory.
void ReadXMLWRapperFile(const std::string& wrapperFile, std::string& keyText, std::string& keyName,
                        std::string& payloadFile, const TPayloadTarget& target = nullptr);

}  // namespace w6
