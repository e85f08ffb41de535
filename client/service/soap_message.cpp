/*
 * Builds and parses SOAP envelopes. The Write calls append escaped, typed parameters to
 * parameters_, and WriteToStream wraps them in a fixed envelope under the message element.
 * ReadFromStream parses with pugixml, throws on malformed structure or a fault, and keeps each
 * child element's local name and text. The Read calls then look those up by name. Initialize
 * clears the parameters, so one object can serve successive calls.
 */
#include "client/service/soap_message.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>

#include "client/service/base64.h"
#include "client/service/channel_errors.h"
#include "client/service/xml_text.h"

namespace z5 {
namespace {

constexpr const char* kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><SOAP-ENV:Body>";
constexpr const char* kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Text content escaped for XML. A carriage return goes as a character reference so that it
// survives a parser's line-end normalisation; characters XML does not allow at all are blanks.
std::string EscapeText(std::string_view raw) {
  // Forbidden characters are blanked first, so the escape loop only ever sees characters XML
  // allows.
  const std::string text = XMLAllowedText(raw);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps the part after the first colon, so "SOAP-ENV:Body" gives "Body"; a name without a colon is
// kept whole.
std::string_view LocalName(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Skips text, comments and other non-element nodes. A null parent, or one with no element child,
// yields a null node, which tests false.
pugi::xml_node FirstElement(pugi::xml_node parent) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) return n;
  }
  return {};
}

// Only the first match is returned; later children with the same local name are ignored.
pugi::xml_node ChildByLocalName(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && LocalName(n.name()) == name) return n;
  }
  return {};
}

// All character data directly inside an element, in order.
std::string TextOf(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    // CDATA counts as text, so a value split between plain text and a CDATA section is joined.
    // Text inside nested elements is left out.
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
  }
  return text;
}

}  // namespace

void TSoapMessage::Initialize(const std::string& libraryName, const std::string& elementName) {
  libraryName_ = libraryName;
  messageName_ = elementName;
  parameters_.clear();
}

void TSoapMessage::InitializeRequest(const std::string& libraryName,
                                     const std::string& serviceName,
                                     const std::string& messageName) {
  // For example, Z5DataService and Login give the element Z5DataService___Login.
  Initialize(libraryName, serviceName + "___" + messageName);
}

void TSoapMessage::InitializeResponse(const std::string& libraryName,
                                      const std::string& serviceName,
                                      const std::string& messageName) {
  Initialize(libraryName, serviceName + "___" + messageName + "Response");
}

void TSoapMessage::WriteString(const std::string& name, std::string_view value) {
  // Values are escaped here, so WriteToStream can concatenate them as they are. Parameter names
  // are written unescaped.
  parameters_.push_back({name, "xsd:string", EscapeText(value)});
}

void TSoapMessage::WriteInteger(const std::string& name, int value) {
  parameters_.push_back({name, "xsd:int", std::to_string(value)});
}

void TSoapMessage::WriteBinary(const std::string& name, std::string_view bytes) {
  // Base64 text holds no character that needs escaping.
  parameters_.push_back({name, "xsd:base64Binary", Base64Encode(bytes)});
}

std::string TSoapMessage::WriteToStream() const {
  std::string out = kEnvelopeStart;
  // The message element sits in namespace urn:<library> under prefix v1; the parameter elements
  // carry no prefix.
  out += "<v1:" + messageName_ + " xmlns:v1=\"urn:" + EscapeText(libraryName_) + "\">";
  for (const Parameter& p : parameters_) {
    // For example, WriteInteger("StartByte", 0) gives <StartByte xsi:type="xsd:int">0</StartByte>.
    out += "<" + p.name + " xsi:type=\"" + p.type + "\">" + p.value + "</" + p.name + ">";
  }
  out += "</v1:" + messageName_ + ">";
  out += kEnvelopeEnd;
  return out;
}

// Static and independent of any object's state, so it can answer a request that never parsed.
std::string TSoapMessage::FaultMessage(std::string_view faultCode, std::string_view faultString) {
  std::string out = kEnvelopeStart;
  out += "<SOAP-ENV:Fault><faultcode>" + EscapeText(faultCode) + "</faultcode><faultstring>" +
         EscapeText(faultString) + "</faultstring></SOAP-ENV:Fault>";
  out += kEnvelopeEnd;
  return out;
}

void TSoapMessage::ReadFromStream(std::string_view text) {
  // Cleared first, so a throw below leaves the object empty rather than holding the previous
  // message.
  libraryName_.clear();
  messageName_.clear();
  parameters_.clear();

  pugi::xml_document doc;
  // Whitespace-only values (a String of blanks) are data; whitespace between elements is not.
  const pugi::xml_parse_result parsed = doc.load_buffer(
      text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
      pugi::encoding_utf8);
  if (!parsed) {
    throw EZ5SoapError(std::string("The SOAP message is not well-formed XML: ") +
                       parsed.description() + " at offset " + std::to_string(parsed.offset));
  }
  const pugi::xml_node envelope = doc.document_element();
  // The envelope is matched by local name only; its namespace URI is not checked.
  if (LocalName(envelope.name()) != "Envelope") {
    throw EZ5SoapError("The message is not a SOAP envelope");
  }
  // A missing Body gives a null node, FirstElement of that is null too, and the check below
  // raises.
  const pugi::xml_node body = ChildByLocalName(envelope, "Body");
  const pugi::xml_node element = FirstElement(body);
  if (!element) throw EZ5SoapError("The SOAP message has no body");

  if (LocalName(element.name()) == "Fault") {
    // A fault with no faultstring, or an empty one, gets a fixed text, so EZ5SoapFault always
    // carries a message.
    std::string fault = TextOf(ChildByLocalName(element, "faultstring"));
    if (fault.empty()) fault = "The service reported a fault without a description";
    throw EZ5SoapFault(fault);
  }

  // Stored without its prefix, so callers compare MessageName against unprefixed names.
  messageName_ = LocalName(element.name());
  for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    // Read parameters leave type empty. Duplicates are kept in order, and Value returns the first
    // of them.
    parameters_.push_back({std::string(LocalName(n.name())), {}, TextOf(n)});
  }
}

bool TSoapMessage::HasParameter(std::string_view name) const {
  for (const Parameter& p : parameters_) {
    if (p.name == name) return true;
  }
  return false;
}

// Throws rather than returning an empty string, so a missing parameter stays distinct from an
// empty one.
const std::string& TSoapMessage::Value(std::string_view name) const {
  for (const Parameter& p : parameters_) {
    if (p.name == name) return p.value;
  }
  throw EZ5SoapError("The message " + messageName_ + " has no parameter " + std::string(name));
}

std::string TSoapMessage::ReadString(std::string_view name) const { return Value(name); }

int TSoapMessage::ReadInteger(std::string_view name) const {
  std::string_view text = Value(name);
  // Trims spaces, tabs and line ends at both ends, so " 42\n" becomes "42".
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  // from_chars refuses a leading '+', so one is dropped. "+-5" keeps its '+' and fails, and so
  // does a lone "+".
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value out of int range gives result_out_of_range, trailing characters leave end short, and
  // empty text fails; each raises.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw EZ5SoapError("The parameter " + std::string(name) + " of " + messageName_ +
                       " is not an integer");
  }
  return value;
}

std::string TSoapMessage::ReadBinary(std::string_view name) const {
  // Base64Decode reports an undecodable value through an empty result, which is turned into
  // EZ5SoapError.
  auto bytes = Base64Decode(Value(name));
  if (!bytes) {
    throw EZ5SoapError("The parameter " + std::string(name) + " of " + messageName_ +
                       " is not Base64");
  }
  return *std::move(bytes);
}

}  // namespace z5
