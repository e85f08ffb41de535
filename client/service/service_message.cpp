/*
 * Gives typed read and write access to a service message XML document held by pugixml. Every
 * handle (a TXMLNode subclass) shares one TDocument through a shared_ptr, so the document lives as
 * long as any handle is held. Field getters and setters go through ChildNode, which creates a
 * missing child, and convert its text with TextToInteger or the platform's regional date-time
 * text. Collections count their item elements and remember a cursor, and a shared edit counter
 * tells them when that memory is stale. NewServiceMessage builds the declaration, root and header;
 * LoadServiceMessage parses text, then checks the root name, token and source, throwing on the
 * first failure.
 */
#include "client/service/service_message.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstdint>
#include <utility>

#include "client/service/xml_errors.h"
#include "client/service/xml_text.h"

namespace z5 {
namespace {

using platform::TDateTime;

// Owned jointly by every handle through Document, so listEdits is seen by all collections over the
// same XML.
struct TDocument {
  pugi::xml_document xml;
  // Counts changes to the item lists, so that a list's remembered position knows when it is stale.
  std::uint64_t listEdits = 0;
};
using Document = std::shared_ptr<TDocument>;

constexpr const char* kRootName = "Z5ServiceMessage";
constexpr const char* kServerAppName = "Z5Server";
constexpr const char* kDataClientAppName = "Z5DataClient";

// ---- value conversions of the document layer -------------------------------------------------

int TextToInteger(const std::string& text) {
  // from_chars accepts neither leading blanks nor '+', so leading spaces and tabs are stripped
  // here; trailing blanks stay and fail the end check below.
  std::string_view digits(text);
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
    digits.remove_prefix(1);
  }
  // One '+' is dropped only when something other than '-' follows: " +42" gives 42, while "+-5"
  // and a lone "+" keep the '+' and throw.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty text, out-of-range values (errc::result_out_of_range) and trailing characters such as
  // "12a" all throw EConvertError.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw EConvertError("'" + text + "' is not a valid integer value");
  }
  return value;
}

TDateTime TextToDateTimeValue(const std::string& text) {
  TDateTime value = 0;
  if (!platform::TryRegionalTextToDateTime(text, value)) {
    throw EConvertError("'" + text + "' is not a valid date and time");
  }
  return value;
}

std::string DateTimeValueToText(TDateTime value) {
  return platform::DateTimeToRegionalText(value);
}

// ---- element access ----------------------------------------------------------------------------

// A handle on one element that keeps its document alive.
class TXMLNode {
 public:
  TXMLNode(Document doc, pugi::xml_node node) : doc_(std::move(doc)), node_(node) {}

 protected:
  // The first child element of that name, created empty at the end when there is none.
  pugi::xml_node ChildNode(const char* name) {
    // Getters also create the element, so reading a missing field changes the document and fixes
    // where that element appears in XML().
    pugi::xml_node child = node_.child(name);
    return child ? child : node_.append_child(name);
  }

  std::string ChildText(const char* name) { return TextOf(ChildNode(name)); }

  void SetChildText(const char* name, const std::string& value) {
    SetText(ChildNode(name), value);
  }

  int ChildInteger(const char* name) { return TextToInteger(ChildText(name)); }
  void SetChildInteger(const char* name, int value) {
    SetChildText(name, std::to_string(value));
  }
  TDateTime ChildDateTime(const char* name) { return TextToDateTimeValue(ChildText(name)); }
  void SetChildDateTime(const char* name, TDateTime value) {
    SetChildText(name, DateTimeValueToText(value));
  }

  // Joins only text and CDATA children, skipping comments and nested elements: "a<!--x-->b" reads
  // as "ab".
  static std::string TextOf(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    }
    return text;
  }

  // Removes every child, nested elements included; an empty value leaves the element present but
  // empty rather than removing it.
  static void SetText(pugi::xml_node element, const std::string& value) {
    while (element.first_child()) element.remove_child(element.first_child());
    if (!value.empty()) {
      element.append_child(pugi::node_pcdata).set_value(XMLAllowedText(value).c_str());
    }
  }

  Document doc_;
  pugi::xml_node node_;
};

// The child elements of one name under a parent, as an indexed collection.
//
// Elements are a linked list, so the collection remembers its count and the last item it reached:
// reading items in order, with Count in the loop's test, takes linear time. Any edit of any list of
// the document forgets both (several collection objects may stand for the same list).
class TXMLCollection : public TXMLNode {
 public:
  TXMLCollection(Document doc, pugi::xml_node parent, const char* itemName)
      : TXMLNode(std::move(doc), parent), itemName_(itemName) {}

 protected:
  // A count_ of -1 means unknown; counting walks the siblings named itemName_ once, then repeats
  // only after an edit.
  int ItemCount() const {
    Refresh();
    if (count_ < 0) {
      int count = 0;
      for (pugi::xml_node n = node_.child(itemName_); n; n = n.next_sibling(itemName_)) ++count;
      count_ = count;
    }
    return count_;
  }

  // The walk resumes from the cursor when the cursor's index is not past the target: after item 3,
  // item 4 takes one step, while item 2 restarts from the first item. A negative index or one at
  // or beyond the count throws EListError.
  pugi::xml_node ItemNode(int index) const {
    if (index >= 0) {
      Refresh();
      int i = 0;
      pugi::xml_node n = node_.child(itemName_);
      if (cursor_ && cursorIndex_ <= index) {
        i = cursorIndex_;
        n = cursor_;
      }
      for (; n; n = n.next_sibling(itemName_), ++i) {
        if (i == index) {
          cursor_ = n;
          cursorIndex_ = i;
          return n;
        }
      }
    }
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }

  // Edited before appending, so every collection drops its count and cursor.
  pugi::xml_node AddNode() {
    Edited();
    return node_.append_child(itemName_);
  }

  // index == count appends; a larger index throws from ItemNode. The target is found before
  // Edited, while the cursor may still speed the lookup.
  pugi::xml_node InsertNode(int index) {
    if (index == ItemCount()) return AddNode();
    const pugi::xml_node before = ItemNode(index);
    Edited();
    return node_.insert_child_before(itemName_, before);
  }

  // Lookup first, then Edited: no collection keeps a cursor on the node about to be removed.
  void DeleteNode(int index) {
    const pugi::xml_node item = ItemNode(index);
    Edited();
    node_.remove_child(item);
  }

  // Only elements named itemName_ go; other children of the parent stay.
  void ClearNodes() {
    Edited();
    while (pugi::xml_node n = node_.child(itemName_)) node_.remove_child(n);
  }

  const char* itemName_;

 private:
  void Edited() { ++doc_->listEdits; }

  // A fresh handle starts with seenEdits_ at 0, count_ at -1 and no cursor, matching a new
  // document's listEdits, so it needs no reset.
  void Refresh() const {
    if (seenEdits_ == doc_->listEdits) return;
    seenEdits_ = doc_->listEdits;
    count_ = -1;
    cursor_ = pugi::xml_node();
    cursorIndex_ = 0;
  }

  mutable std::uint64_t seenEdits_ = 0;
  mutable int count_ = -1;
  mutable pugi::xml_node cursor_;
  mutable int cursorIndex_ = 0;
};

// Its items are the Param children of one event element.
class TXMLString_List final : public TXMLCollection, public IXMLString_List {
 public:
  TXMLString_List(Document doc, pugi::xml_node event)
      : TXMLCollection(std::move(doc), event, "Param") {}

  int Count() override { return ItemCount(); }
  std::string Item(int index) override { return TextOf(ItemNode(index)); }
  void Add(const std::string& text) override { SetText(AddNode(), text); }
  void Insert(int index, const std::string& text) override { SetText(InsertNode(index), text); }
  void Delete(int index) override { DeleteNode(index); }
  void Clear() override { ClearNodes(); }
};

class TXMLEvent final : public TXMLNode, public IXMLEvent {
 public:
  // doc is copied, not moved, because it is used twice. The Param list is built once per event
  // handle, so its cursor lasts across Param() calls.
  TXMLEvent(Document doc, pugi::xml_node node)
      : TXMLNode(doc, node), params_(std::make_shared<TXMLString_List>(doc, node)) {}

  TDateTime EventTime() override { return ChildDateTime("EventTime"); }
  void SetEventTime(TDateTime value) override { SetChildDateTime("EventTime", value); }
  int ID() override { return ChildInteger("ID"); }
  void SetID(int value) override { SetChildInteger("ID", value); }
  int Category() override { return ChildInteger("Category"); }
  void SetCategory(int value) override { SetChildInteger("Category", value); }
  std::string Title() override { return ChildText("Title"); }
  void SetTitle(const std::string& value) override { SetChildText("Title", value); }
  std::string Data() override { return ChildText("Data"); }
  void SetData(const std::string& value) override { SetChildText("Data", value); }
  int Mode() override { return ChildInteger("Mode"); }
  void SetMode(int value) override { SetChildInteger("Mode", value); }
  std::string GUID() override { return ChildText("GUID"); }
  void SetGUID(const std::string& value) override { SetChildText("GUID", value); }
  std::shared_ptr<IXMLString_List> Param() override { return params_; }

 private:
  std::shared_ptr<TXMLString_List> params_;
};

class TXMLEventList final : public TXMLCollection, public IXMLEventList {
 public:
  TXMLEventList(Document doc, pugi::xml_node root)
      : TXMLCollection(std::move(doc), root, "Event") {}

  int Count() override { return ItemCount(); }
  // Each call wraps the node in a new TXMLEvent handle, with its own Param list and cursor.
  std::shared_ptr<IXMLEvent> Item(int index) override { return Bind(ItemNode(index)); }
  std::shared_ptr<IXMLEvent> Add() override { return Bind(AddNode()); }
  std::shared_ptr<IXMLEvent> Insert(int index) override { return Bind(InsertNode(index)); }
  void Delete(int index) override { DeleteNode(index); }
  void Clear() override { ClearNodes(); }

 private:
  std::shared_ptr<IXMLEvent> Bind(pugi::xml_node node) {
    return std::make_shared<TXMLEvent>(doc_, node);
  }
};

class TXMLHeader final : public TXMLNode, public IXMLHeader {
 public:
  using TXMLNode::TXMLNode;

  std::string Token() override { return ChildText("Token"); }
  void SetToken(const std::string& value) override { SetChildText("Token", value); }
  TDateTime MsgTime() override { return ChildDateTime("MsgTime"); }
  void SetMsgTime(TDateTime value) override { SetChildDateTime("MsgTime", value); }
  std::string AppName() override { return ChildText("AppName"); }
  void SetAppName(const std::string& value) override { SetChildText("AppName", value); }
  std::string AppVer() override { return ChildText("AppVer"); }
  void SetAppVer(const std::string& value) override { SetChildText("AppVer", value); }
  std::string Info() override { return ChildText("Info"); }
  void SetInfo(const std::string& value) override { SetChildText("Info", value); }

  // Exact, case-sensitive comparison with the two known names; anything else, an empty AppName
  // included, gives msUnknown.
  int Source() override {
    const std::string name = AppName();
    if (name == kServerAppName) return msServer;
    if (name == kDataClientAppName) return msDataClient;
    return msUnknown;
  }

  // Any other value writes an empty AppName, which Source then reads as msUnknown.
  void SetSource(int value) override {
    switch (value) {
      case msServer: SetAppName(kServerAppName); break;
      case msDataClient: SetAppName(kDataClientAppName); break;
      default: SetAppName("");
    }
  }
};

class TXMLClient final : public TXMLNode, public IXMLClient {
 public:
  using TXMLNode::TXMLNode;

  std::string Login() override { return ChildText("Login"); }
  void SetLogin(const std::string& value) override { SetChildText("Login", value); }
  std::string Pass() override { return ChildText("Pass"); }
  void SetPass(const std::string& value) override { SetChildText("Pass", value); }
  std::string GUID() override { return ChildText("GUID"); }
  void SetGUID(const std::string& value) override { SetChildText("GUID", value); }
  std::string ClientID() override { return ChildText("ClientID"); }
  void SetClientID(const std::string& value) override { SetChildText("ClientID", value); }
  std::string Name() override { return ChildText("Name"); }
  void SetName(const std::string& value) override { SetChildText("Name", value); }
  std::string DataType() override { return ChildText("DataType"); }
  void SetDataType(const std::string& value) override { SetChildText("DataType", value); }
};

class TXMLZ5ServiceMessage final : public TXMLNode, public IXMLZ5ServiceMessage {
 public:
  // The event list is built once and shared by every Event() call; Header() and Client() make a
  // new handle per call.
  TXMLZ5ServiceMessage(Document doc, pugi::xml_node root)
      : TXMLNode(doc, root), events_(std::make_shared<TXMLEventList>(doc, root)) {}

  std::shared_ptr<IXMLHeader> Header() override {
    return std::make_shared<TXMLHeader>(doc_, ChildNode("Header"));
  }
  std::shared_ptr<IXMLClient> Client() override {
    return std::make_shared<TXMLClient>(doc_, ChildNode("Client"));
  }
  std::shared_ptr<IXMLEventList> Event() override { return events_; }

  // Prints the root element only, in UTF-8 and without indentation, so the XML declaration of a
  // new message is left out.
  std::string XML() override {
    struct StringWriter : pugi::xml_writer {
      std::string text;
      void write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
      }
    } writer;
    node_.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.text);
  }

 private:
  std::shared_ptr<TXMLEventList> events_;
};

}  // namespace

// The declaration is appended before the root, so it comes first in the document. Header() creates
// the Header element, and the three setters then append Token, MsgTime and AppName in that order.
std::shared_ptr<IXMLZ5ServiceMessage> NewServiceMessage(int source, const std::string& token) {
  auto doc = std::make_shared<TDocument>();
  pugi::xml_node declaration = doc->xml.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  auto message = std::make_shared<TXMLZ5ServiceMessage>(doc, doc->xml.append_child(kRootName));
  auto header = message->Header();
  header->SetToken(token);
  header->SetMsgTime(platform::Now());
  header->SetSource(source);
  return message;
}

std::shared_ptr<IXMLZ5ServiceMessage> LoadServiceMessage(const std::string& text,
                                                         const std::string& token) {
  auto doc = std::make_shared<TDocument>();
  // Line ends inside values are data and stay as sent; a value of blanks alone is kept too.
  constexpr unsigned kOptions =
      (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;
  const pugi::xml_parse_result parsed =
      doc->xml.load_buffer(text.data(), text.size(), kOptions, pugi::encoding_utf8);
  if (!parsed) {
    throw EDOMParseError(std::string("The service message is not well-formed XML: ") +
                         parsed.description() + " at offset " + std::to_string(parsed.offset));
  }
  // A document with no element gives a null root, whose name does not match, so it throws here
  // too.
  const pugi::xml_node root = doc->xml.document_element();
  if (std::string_view(root.name()) != kRootName) {
    throw EZ5MessageError(std::string("The root element ") + root.name() + " is not " + kRootName);
  }
  auto message = std::make_shared<TXMLZ5ServiceMessage>(doc, root);
  auto header = message->Header();
  // Header() and Token() create missing elements, so a message without them is compared as empty
  // text. The token is checked before the source.
  if (header->Token() != token) throw EZ5MessageError("Z5 message is not authentic");
  if (header->Source() == msUnknown) throw EZ5MessageError("Z5 message source is unknown");
  return message;
}

}  // namespace z5
