// The reference data service's request handling behind the envelope: a SOAP request parsed, named
// and answered over a store in a temporary folder. Requests are handled without a session unless they
// carry the text FUZZSESSION, which stands for the one session this process opens at start, so that
// every operation is reached. Every answer must be a SOAP message the client can read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "client/service/channel_errors.h"
#include "client/service/soap_message.h"
#include "tests/support/temp_folder.h"
#include "tools/dataservice/data_service_handler.h"
#include "tools/dataservice/data_store.h"

namespace {

struct Service {
  z5::testing::TempFolder folder;
  z5::dataservice::TDataStore store{folder.path()};
  z5::dataservice::TDataServiceHandler handler{store, "fuzz-token", {}};
  std::string session = store.OpenSession("FUZZ01");

  Service() { std::ofstream(store.FilesFolder() + "/sample.txt") << "published file"; }
};

Service& TheService() {
  static Service service;
  return service;
}

std::string WithSession(std::string text, const std::string& session) {
  static const std::string kStandIn = "FUZZSESSION";
  for (auto at = text.find(kStandIn); at != std::string::npos;
       at = text.find(kStandIn, at + session.size())) {
    text.replace(at, kStandIn.size(), session);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Service& service = TheService();
  const std::string text =
      WithSession(std::string(reinterpret_cast<const char*>(data), size), service.session);
  z5::TSoapMessage request;
  std::string operation;
  try {
    request.ReadFromStream(text);
    operation = z5::dataservice::TDataServiceHandler::OperationOf(request);
  } catch (const std::exception&) {
    return 0;
  }
  if (operation.empty()) return 0;
  const std::string answer = service.handler.Handle(operation, request);
  z5::TSoapMessage response;
  try {
    response.ReadFromStream(answer);
  } catch (const z5::EZ5SoapFault&) {
  }
  return 0;
}
