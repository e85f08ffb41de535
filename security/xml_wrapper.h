#pragma once

#include <functional>
#include <string>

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
