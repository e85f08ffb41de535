#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace z5 {

// The SOAP message format of the data service channel. One object serves one call at a time: it
// is initialised for a request (client) or a response (service), given its parameters in order,
// and written out; or it reads a received message and hands out its parameters by name.
//
// Written messages are byte-exact: XML declaration, the envelope with its three namespaces, the
// body, and one element per parameter with its xsi:type. Reading matches names by local name and
// ignores namespace prefixes, whitespace between elements and the declaration.
class TSoapMessage {
 public:
  // Starts a request "<service>___<messageName>" of library `libraryName`.
  void InitializeRequest(const std::string& libraryName, const std::string& serviceName,
                         const std::string& messageName);
  // Starts the response "<service>___<messageName>Response".
  void InitializeResponse(const std::string& libraryName, const std::string& serviceName,
                          const std::string& messageName);

  void WriteString(const std::string& name, std::string_view value);
  void WriteInteger(const std::string& name, int value);
  void WriteBinary(const std::string& name, std::string_view bytes);

  // The finished message as UTF-8 text.
  std::string WriteToStream() const;

  // A complete message reporting that the request could not be processed.
  static std::string FaultMessage(std::string_view faultCode, std::string_view faultString);

  // Parses a received message. Throws EZ5SoapError when it is not a SOAP message with a body
  // element, and EZ5SoapFault (with the fault string) when it carries a fault.
  void ReadFromStream(std::string_view text);

  // Local name of the body's element, e.g. "Z5DataService___Login" or "Z5DataService___LoginResponse".
  const std::string& MessageName() const { return messageName_; }

  bool HasParameter(std::string_view name) const;
  // Each throws EZ5SoapError when the parameter is missing or its value does not convert.
  std::string ReadString(std::string_view name) const;
  int ReadInteger(std::string_view name) const;
  std::string ReadBinary(std::string_view name) const;

 private:
  void Initialize(const std::string& libraryName, const std::string& elementName);
  const std::string& Value(std::string_view name) const;

  std::string libraryName_;
  std::string messageName_;
  // Written or read parameters in order: name, then for written ones the xsi:type and escaped
  // text, for read ones the plain text.
  struct Parameter {
    std::string name;
    std::string type;
    std::string value;
  };
  std::vector<Parameter> parameters_;
};

}  // namespace z5
