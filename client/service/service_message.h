#pragma once

#include <memory>
#include <string>

#include "platform/date_time.h"
#include "platform/exception.h"

namespace z5 {

// A received service message failed its checks.
Z5_DECLARE_EXCEPTION(EZ5MessageError, platform::Exception);

// The sender of a message, derived from the header's AppName.
enum TZ5MessageSource : int {
  msUnknown = 0,
  msServer = 1,      // AppName "Z5Server"
  msDataClient = 2,  // AppName "Z5DataClient"
};

// Typed access to the elements of a service message document. Every element object shares the
// document: it stays alive as long as any of them is held. Getting a child element that does not
// exist creates it empty, at the end of its parent, so elements appear in the order in which they
// are first touched. Integer and date-time getters throw EConvertError when the element's text does
// not convert (an empty element included). Index arguments outside the collection throw EListError.

class IXMLString_List {
 public:
  virtual ~IXMLString_List() = default;
  virtual int Count() = 0;
  virtual std::string Item(int index) = 0;
  virtual void Add(const std::string& text) = 0;
  virtual void Insert(int index, const std::string& text) = 0;  // index == Count appends
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
};

class IXMLEvent {
 public:
  virtual ~IXMLEvent() = default;
  virtual platform::TDateTime EventTime() = 0;
  virtual void SetEventTime(platform::TDateTime value) = 0;
  virtual int ID() = 0;
  virtual void SetID(int value) = 0;
  virtual int Category() = 0;
  virtual void SetCategory(int value) = 0;
  virtual std::string Title() = 0;
  virtual void SetTitle(const std::string& value) = 0;
  virtual std::string Data() = 0;
  virtual void SetData(const std::string& value) = 0;
  virtual int Mode() = 0;
  virtual void SetMode(int value) = 0;
  virtual std::string GUID() = 0;
  virtual void SetGUID(const std::string& value) = 0;
  // The Param children, in document order.
  virtual std::shared_ptr<IXMLString_List> Param() = 0;
};

class IXMLEventList {
 public:
  virtual ~IXMLEventList() = default;
  virtual int Count() = 0;
  virtual std::shared_ptr<IXMLEvent> Item(int index) = 0;
  virtual std::shared_ptr<IXMLEvent> Add() = 0;
  virtual std::shared_ptr<IXMLEvent> Insert(int index) = 0;  // index == Count appends
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
};

class IXMLHeader {
 public:
  virtual ~IXMLHeader() = default;
  virtual std::string Token() = 0;
  virtual void SetToken(const std::string& value) = 0;
  virtual platform::TDateTime MsgTime() = 0;
  virtual void SetMsgTime(platform::TDateTime value) = 0;
  virtual std::string AppName() = 0;
  virtual void SetAppName(const std::string& value) = 0;
  virtual std::string AppVer() = 0;
  virtual void SetAppVer(const std::string& value) = 0;
  virtual std::string Info() = 0;
  virtual void SetInfo(const std::string& value) = 0;
  // From AppName, compared case-sensitively; setting any value but msServer or msDataClient
  // empties AppName.
  virtual int Source() = 0;
  virtual void SetSource(int value) = 0;
};

class IXMLClient {
 public:
  virtual ~IXMLClient() = default;
  virtual std::string Login() = 0;
  virtual void SetLogin(const std::string& value) = 0;
  virtual std::string Pass() = 0;
  virtual void SetPass(const std::string& value) = 0;
  virtual std::string GUID() = 0;
  virtual void SetGUID(const std::string& value) = 0;
  virtual std::string ClientID() = 0;
  virtual void SetClientID(const std::string& value) = 0;
  virtual std::string Name() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual std::string DataType() = 0;
  virtual void SetDataType(const std::string& value) = 0;
};

class IXMLZ5ServiceMessage {
 public:
  virtual ~IXMLZ5ServiceMessage() = default;
  virtual std::shared_ptr<IXMLHeader> Header() = 0;
  virtual std::shared_ptr<IXMLClient> Client() = 0;
  virtual std::shared_ptr<IXMLEventList> Event() = 0;
  // The text for sending: the root element's markup alone, without XML declaration or indentation.
  virtual std::string XML() = 0;
};

// A new message from `source` (the client passes msDataClient): Header with Token, MsgTime = now
// and AppName, in this order. The token is the deployment's MessageToken.
std::shared_ptr<IXMLZ5ServiceMessage> NewServiceMessage(int source);
std::shared_ptr<IXMLZ5ServiceMessage> NewServiceMessage(int source, const std::string& token);

// Parses and checks a received message. Text that is not well-formed XML throws EDOMParseError;
// a root other than Z5ServiceMessage, a token other than the deployment's MessageToken ("Z5 message
// is not authentic") or an unknown sender ("Z5 message source is unknown") throw EZ5MessageError.
std::shared_ptr<IXMLZ5ServiceMessage> LoadServiceMessage(const std::string& text);
std::shared_ptr<IXMLZ5ServiceMessage> LoadServiceMessage(const std::string& text,
                                                         const std::string& token);

}  // namespace z5
