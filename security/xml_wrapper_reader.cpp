/*
 * Reads a wrapper document without loading its CDATA payload into memory. The file is first
 * reduced to a skeleton whose CDATA sections hold only their index, and pugixml parses that
 * skeleton. Text and Base64 values are then read back from the byte ranges the skeleton recorded.
 * TWrapperDocument owns the open file, the section list and the parsed tree. TXMLWrapperReader
 * finds the key and payload nodes when it is constructed, and DecodePayload streams the payload
 * later. ReadXMLWRapperFile joins the two and writes the payload to a file, with every failure
 * routed through Reported.
 */
#include <pugixml.hpp>

#include <cstdlib>
#include <optional>
#include <vector>

#include "security/base64.h"
#include "security/byte_pipe.h"
#include "security/binary_file.h"
#include "security/security_errors.h"
#include "security/xml_skeleton.h"
#include "security/xml_wrapper.h"

namespace w6 {
namespace {

// Members are initialised in declaration order, so file_ is open before the constructor body
// builds the skeleton from it.
class TWrapperDocument {
 public:
  explicit TWrapperDocument(const std::string& fileName) : file_(TBinaryFile::OpenRead(fileName)) {
    skeleton_ = BuildXmlSkeleton(file_);
    // Whitespace-only text between elements is dropped; CDATA content stays as it is.
    const auto result = document_.load_buffer(skeleton_.text.data(), skeleton_.text.size(),
                                              pugi::parse_default, pugi::encoding_auto);
    // Only the bare cause is raised here; Reported adds the common prefix.
    if (!result) throw EXMLWrapperError("File corrupt");
    // load_buffer parses its own copy of the buffer, so the skeleton text can be released; the
    // section ranges stay because Section still needs them.
    skeleton_.text.clear();
    skeleton_.text.shrink_to_fit();
  }

  const pugi::xml_document& Document() const { return document_; }

  // The value of a text or CDATA node; a CDATA section's content is read from the file.
  std::string Value(const pugi::xml_node& node) {
    if (node.type() != pugi::node_cdata) return node.value();
    // A CDATA node's value is the index of its section, which gives the content's file offsets.
    const auto range = Section(node);
    std::string value(static_cast<size_t>(range.end - range.begin), '\0');
    file_.Seek(range.begin);
    if (file_.Read(std::span(reinterpret_cast<uint8_t*>(value.data()), value.size())) != value.size()) {
      throw EReadError("Stream read error");
    }
    return value;
  }

  // Decodes the Base64 value of a node, skipping every character outside the alphabet.
  void DecodeValue(const pugi::xml_node& node, const std::function<void(std::vector<uint8_t>&&)>& sink) {
    // The decoder carries incomplete Base64 groups between Feed calls, so a group split across two
    // 1 MiB reads still decodes correctly.
    TBase64StreamDecoder decoder;
    std::vector<uint8_t> bytes;
    if (node.type() != pugi::node_cdata) {
      decoder.Feed(node.value(), bytes);
      decoder.Finish(bytes);
      sink(std::move(bytes));
      return;
    }
    const auto range = Section(node);
    file_.Seek(range.begin);
    std::vector<uint8_t> buffer(1 << 20);
    for (int64_t left = range.end - range.begin; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      if (file_.Read(std::span(buffer.data(), want)) != want) throw EReadError("Stream read error");
      left -= static_cast<int64_t>(want);
      // After being moved into the sink, bytes is in an unspecified state; clear makes it empty
      // again before reuse.
      bytes.clear();
      // Leaves room for this chunk's output plus the characters the decoder carried over, e.g.
      // 1048576 input bytes reserve 786435.
      bytes.reserve(want / 4 * 3 + 3);
      decoder.Feed(std::string_view(reinterpret_cast<const char*>(buffer.data()), want), bytes);
      sink(std::move(bytes));
    }
    bytes.clear();
    decoder.Finish(bytes);
    // Finish flushes the decoder's remaining bytes; the sink may receive an empty last piece.
    sink(std::move(bytes));
  }

 private:
  TXmlSkeleton::Range Section(const pugi::xml_node& node) const {
    // strtoul returns 0 for text that starts with no digits; any index past the recorded sections
    // counts as a corrupt file.
    const size_t index = std::strtoul(node.value(), nullptr, 10);
    if (index >= skeleton_.sections.size()) throw EXMLWrapperError("File corrupt");
    return skeleton_.sections[index];
  }

  TBinaryFile file_;
  TXmlSkeleton skeleton_;
  pugi::xml_document document_;
};

// Plain text and CDATA both count as element text.
bool IsText(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Failures of reading, whatever their kind, in the form ReadXMLWRapperFile reports them.
template <typename F>
void Reported(F&& body) {
  try {
    body();
  } catch (const EPipeCancelled&) {
    throw;
  } catch (const EXMLWrapperError& e) {
    throw EXMLWrapperError(std::string("ReadXMLWRapperFile error.\r\n") + e.what());
  } catch (const EFOpenError&) {
    // A wrapper that cannot be opened does not load.
    throw EXMLWrapperError("ReadXMLWRapperFile error.\r\nFile corrupt");
  } catch (const std::exception& e) {
    throw EXMLWrapperError(std::string("ReadXMLWRapperFile error.\r\n") + e.what());
  }
}

}  // namespace

// data is a handle into wrapper's tree, so it must live no longer than wrapper.
struct TXMLWrapperReader::TDocument {
  explicit TDocument(const std::string& fileName) : wrapper(fileName) {}
  TWrapperDocument wrapper;
  pugi::xml_node data;
};

TXMLWrapperReader::~TXMLWrapperReader() = default;

// Each early return leaves payloadName_ empty, which means "no payload" rather than an error.
TXMLWrapperReader::TXMLWrapperReader(const std::string& wrapperFile, TWrapperKey& key) {
  Reported([&] {
    document_ = std::make_unique<TDocument>(wrapperFile);
    TWrapperDocument& wrapper = document_->wrapper;
    // find_node searches the whole tree depth-first, so EncryptedFiles need not be the document
    // element.
    const pugi::xml_node root = wrapper.Document().find_node([](const pugi::xml_node& node) {
      return node.type() == pugi::node_element && std::string_view(node.name()) == "EncryptedFiles";
    });
    if (!root) return;

    // Nodes are taken by position; their names are not checked.
    const pugi::xml_node keyNode = root.first_child();
    if (!keyNode) return;
    key.name = keyNode.attribute("Name").value();
    key.text.clear();
    // Several text or CDATA children are joined with single spaces, e.g. text "ab" and CDATA "cd"
    // give "ab cd".
    bool first = true;
    for (const pugi::xml_node& child : keyNode.children()) {
      if (!IsText(child)) continue;
      if (!first) key.text += ' ';
      key.text += wrapper.Value(child);
      first = false;
    }

    const pugi::xml_node filesNode = keyNode.next_sibling();
    // A missing second child of the root is the only structural fault this constructor raises.
    if (!filesNode) throw EXMLWrapperError("EncryptedFiles Element missing");
    const pugi::xml_node fileNode = filesNode.first_child();
    if (!fileNode) return;
    const std::string stored = fileNode.attribute("Filename").value();
    if (stored.empty()) return;
    // The payload always lands in the wrapper's own folder.
    const std::string name = ForeignFileName(stored);
    // Names that denote the folder itself or its parent are refused without an error.
    if (name.empty() || name == "." || name == "..") return;
    const pugi::xml_node data = fileNode.first_child();
    if (!data) return;
    document_->data = data;
    payloadName_ = name;
  });
}

void TXMLWrapperReader::DecodePayload(const std::function<void(std::vector<uint8_t>&&)>& sink) {
  // When the wrapper holds no payload, the sink is never called.
  if (payloadName_.empty()) return;
  Reported([&] { document_->wrapper.DecodeValue(document_->data, sink); });
}

void ReadXMLWRapperFile(const std::string& wrapperFile, std::string& keyText, std::string& keyName,
                        std::string& payloadFile, const TPayloadTarget& target) {
  payloadFile.clear();
  // key starts from the caller's values, so whatever the constructor has not yet overwritten is
  // handed back unchanged.
  TWrapperKey key{keyText, keyName};
  const auto handOver = [&] {
    keyText = std::move(key.text);
    keyName = std::move(key.name);
  };
  std::optional<TXMLWrapperReader> opened;
  try {
    opened.emplace(wrapperFile, key);
  } catch (...) {
    // The key read before the failure still reaches the caller.
    handOver();
    throw;
  }
  handOver();
  TXMLWrapperReader& reader = *opened;
  if (reader.PayloadName().empty()) return;
  const std::string folder = ExtractFilePath(wrapperFile);
  std::optional<TBinaryFile> out;
  Reported([&] {
    const std::string fileName = target ? target(folder, reader.PayloadName()) : folder + reader.PayloadName();
    // A chosen target is a name reserved for this call: it is kept while it is filled.
    if (!target) DeleteFileQuietly(fileName);
    // payloadFile is set before Create, so a failed create still reports the name it tried.
    payloadFile = fileName;
    out.emplace(TBinaryFile::Create(fileName));
  });
  // DecodePayload does its own wrapping, so write failures raised inside the sink also get the
  // common prefix.
  reader.DecodePayload([&](std::vector<uint8_t>&& bytes) { out->Write(bytes); });
  Reported([&] { out->Close(); });
}

}  // namespace w6
