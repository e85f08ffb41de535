#pragma once

#include <map>
#include <string>

#include "client/service/server_result.h"
#include "client/service/soap_message.h"
#include "tools/dataservice/data_store.h"
#include "tools/dataservice/upload_files.h"

namespace z5::dataservice {

// Special answers that --fail can ask for instead of a result name.
inline constexpr const char* kFailFault = "fault";          // a SOAP fault
inline constexpr const char* kFailNoResult = "no-result";   // a response without Result
inline constexpr const char* kFailGarbage = "garbage";      // HTTP 200 with a body that is no envelope
// srOk, with text that is no service message in the answer's SessionInfo or Events
inline constexpr const char* kFailNotAMessage = "not-a-message";

// What every login answer's Client element carries besides the session: replacement credentials
// for the client to store, and (for testing clients) a fixed text in place of the session
// identifier. Empty fields are left out.
struct TLoginAnswer {
  std::string Guid;
  std::string Login;
  std::string Pass;
  std::string ClientID;
};

// The six operations of the data service over a store: takes a parsed request and writes the
// response (or a fault) as SOAP text. Handle may run on many threads at once; what it shares is
// the store (thread-safe) and the upload files (each locked while a block goes in). The login
// answer is set before serving starts and only read afterwards.
class TDataServiceHandler {
 public:
  // `fail`: operation name -> result name (or one of the special answers above) to answer with.
  TDataServiceHandler(TDataStore& store, std::string token,
                      std::map<std::string, std::string> fail);

  // The operation a request names ("Login", ...), or empty text when it names none of the six.
  static std::string OperationOf(const TSoapMessage& request);

  std::string Handle(const std::string& operation, const TSoapMessage& request);

  void SetLoginAnswer(TLoginAnswer answer) { loginAnswer_ = std::move(answer); }

  struct OutValues;

 private:
  TServerResult Login(const TSoapMessage& request, OutValues& out);
  TServerResult GetEvents(const std::string& practice, OutValues& out);
  TServerResult PutEvents(const std::string& practice, const TSoapMessage& request,
                          OutValues& out);
  TServerResult Download(const TSoapMessage& request, OutValues& out);
  TServerResult Upload(const std::string& practice, const TSoapMessage& request,
                       OutValues& out);

  TDataStore& store_;
  std::string token_;
  std::map<std::string, std::string> fail_;
  TLoginAnswer loginAnswer_;
  TUploadFiles uploads_;
};

}  // namespace z5::dataservice
