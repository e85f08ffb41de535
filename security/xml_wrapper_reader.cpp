#include <pugixml.hpp>

#include <cstdlib>
#include <vector>

#include "security/base64.h"
#include "security/binary_file.h"
#include "security/security_errors.h"
#include "security/xml_skeleton.h"
#include "security/xml_wrapper.h"

namespace w6 {
namespace {

class TWrapperDocument {
 public:
  explicit TWrapperDocument(const std::string& fileName) : file_(TBinaryFile::OpenRead(fileName)) {
    skeleton_ = BuildXmlSkeleton(file_);
    // Whitespace-only text between elements is dropped; CDATA content stays as it is.
    const auto result = document_.load_buffer(skeleton_.text.data(), skeleton_.text.size(),
                                              pugi::parse_default, pugi::encoding_auto);
    if (!result) throw EXMLWrapperError("File corrupt");
    skeleton_.text.clear();
    skeleton_.text.shrink_to_fit();
  }

  const pugi::xml_document& Document() const { return document_; }

  // The value of a text or CDATA node; a CDATA section's content is read from the file.
  std::string Value(const pugi::xml_node& node) {
    if (node.type() != pugi::node_cdata) return node.value();
    const auto range = Section(node);
    std::string value(static_cast<size_t>(range.end - range.begin), '\0');
    file_.Seek(range.begin);
    if (file_.Read(std::span(reinterpret_cast<uint8_t*>(value.data()), value.size())) != value.size()) {
      throw EReadError("Stream read error");
    }
    return value;
  }

  // Decodes the Base64 value of a node into `out`, skipping every character outside the alphabet.
  void DecodeValue(const pugi::xml_node& node, TBinaryFile& out) {
    TBase64StreamDecoder decoder;
    std::vector<uint8_t> bytes;
    if (node.type() != pugi::node_cdata) {
      decoder.Feed(node.value(), bytes);
      decoder.Finish(bytes);
      out.Write(bytes);
      return;
    }
    const auto range = Section(node);
    file_.Seek(range.begin);
    std::vector<uint8_t> buffer(1 << 20);
    for (int64_t left = range.end - range.begin; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      if (file_.Read(std::span(buffer.data(), want)) != want) throw EReadError("Stream read error");
      left -= static_cast<int64_t>(want);
      bytes.clear();
      decoder.Feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), want), bytes);
      out.Write(bytes);
    }
    bytes.clear();
    decoder.Finish(bytes);
    out.Write(bytes);
  }

 private:
  TXmlSkeleton::Range Section(const pugi::xml_node& node) const {
    const size_t index = std::strtoul(node.value(), nullptr, 10);
    if (index >= skeleton_.sections.size()) throw EXMLWrapperError("File corrupt");
    return skeleton_.sections[index];
  }

  TBinaryFile file_;
  TXmlSkeleton skeleton_;
  pugi::xml_document document_;
};

bool IsText(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

void ReadWrapper(const std::string& wrapperFile, std::string& keyText, std::string& keyName,
                 std::string& payloadFile, const TPayloadTarget& target) {
  TWrapperDocument wrapper(wrapperFile);
  const pugi::xml_node root = wrapper.Document().find_node(
      [](const pugi::xml_node& node) { return node.type() == pugi::node_element &&
                                              std::string_view(node.name()) == "EncryptedFiles"; });
  if (!root) return;

  // Nodes are taken by position; their names are not checked.
  const pugi::xml_node keyNode = root.first_child();
  if (!keyNode) return;
  keyName = keyNode.attribute("Name").value();
  keyText.clear();
  bool first = true;
  for (const pugi::xml_node& child : keyNode.children()) {
    if (!IsText(child)) continue;
    if (!first) keyText += ' ';
    keyText += wrapper.Value(child);
    first = false;
  }

  const pugi::xml_node filesNode = keyNode.next_sibling();
  if (!filesNode) throw EXMLWrapperError("EncryptedFiles Element missing");
  const pugi::xml_node fileNode = filesNode.first_child();
  if (!fileNode) return;
  const std::string stored = fileNode.attribute("Filename").value();
  if (stored.empty()) return;
  // The payload always lands in the wrapper's own folder.
  const std::string name = ForeignFileName(stored);
  if (name.empty() || name == "." || name == "..") return;
  const pugi::xml_node data = fileNode.first_child();
  if (!data) return;

  const std::string folder = ExtractFilePath(wrapperFile);
  const std::string fileName = target ? target(folder, name) : folder + name;
  // A chosen target is a name reserved for this call: it is kept while it is filled.
  if (!target) DeleteFileQuietly(fileName);
  payloadFile = fileName;
  auto out = TBinaryFile::Create(fileName);
  wrapper.DecodeValue(data, out);
  out.Close();
}

}  // namespace

void ReadXMLWRapperFile(const std::string& wrapperFile, std::string& keyText, std::string& keyName,
                        std::string& payloadFile, const TPayloadTarget& target) {
  payloadFile.clear();
  try {
    ReadWrapper(wrapperFile, keyText, keyName, payloadFile, target);
  } catch (const EXMLWrapperError& e) {
    throw EXMLWrapperError(std::string("ReadXMLWRapperFile error.\r\n") + e.what());
  } catch (const EFOpenError&) {
    // A wrapper that cannot be opened does not load.
    throw EXMLWrapperError("ReadXMLWRapperFile error.\r\nFile corrupt");
  } catch (const std::exception& e) {
    throw EXMLWrapperError(std::string("ReadXMLWRapperFile error.\r\n") + e.what());
  }
}

}  // namespace w6
