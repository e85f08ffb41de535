#pragma once

#include <memory>
#include <string>

#include "client/service/client_channel.h"
#include "client/service/server_result.h"
#include "client/service/soap_message.h"

namespace z5 {

inline constexpr const char* kZ5DataServiceLibraryName = "Z5DataServiceLib";
inline constexpr const char* kZ5DataServiceName = "Z5DataService";
inline constexpr const char* kZ5DataServiceIID = "{A3E6F1D2-5C47-4B8E-9F02-7D1B3C6E8A45}";

// The data service as the client sees it. Every operation is one synchronous exchange; transport
// and message failures throw (EZ5TransportError, EZ5SoapError, EZ5SoapFault), a result other than
// srOk is returned. Out parameters are cleared before the call. Binary values are byte strings.
class IZ5DataService {
 public:
  virtual ~IZ5DataService() = default;

  virtual TServerResult Login(const std::string& ClientInfo, std::string& SessionInfo) = 0;
  virtual TServerResult Logout(const std::string& Client) = 0;
  virtual TServerResult GetEvents(const std::string& Client, std::string& Events) = 0;
  virtual TServerResult PutEvents(const std::string& Client, const std::string& Events) = 0;
  virtual TServerResult Download(const std::string& Client, const std::string& FileID,
                                 int StartByte, int BlockSize, std::string& Buffer) = 0;
  virtual TServerResult Upload(const std::string& Client, const std::string& FileID,
                               int StartByte, int BlockSize, const std::string& Buffer) = 0;
};

// Makes the proxy. It uses `message` and `channel` for its calls and does not own them: both must
// outlive the returned reference, and only one thread may call through them at a time.
class CoZ5DataService {
 public:
  static std::shared_ptr<IZ5DataService> Create(TSoapMessage& message, IClientChannel& channel);
};

}  // namespace z5
