/*
 * Implements IZ5DataService over one shared TSoapMessage and IClientChannel. Each operation resets
 * the message with Begin and writes its parameters in order. Call then sends it, parses the answer
 * into the same message, checks the element name and returns its Result. The out parameters are
 * read from that message afterwards. Because the message is reused, each call overwrites the
 * previous call's parameters.
 */
#include "client/service/channel_errors.h"
#include "client/service/z5_data_service.h"

namespace z5 {
namespace {

class TZ5DataServiceProxy final : public IZ5DataService {
 public:
  TZ5DataServiceProxy(TSoapMessage& message, IClientChannel& channel)
      : message_(message), channel_(channel) {}

  TServerResult Login(const std::string& ClientInfo, std::string& SessionInfo) override {
    SessionInfo.clear();
    Begin("Login");
    message_.WriteString("ClientInfo", ClientInfo);
    const TServerResult result = Call("Login");
    // Read even when Result is not srOk, so an answer lacking SessionInfo throws instead of
    // returning its result.
    SessionInfo = message_.ReadString("SessionInfo");
    return result;
  }

  TServerResult Logout(const std::string& Client) override {
    Begin("Logout");
    message_.WriteString("Client", Client);
    return Call("Logout");
  }

  TServerResult GetEvents(const std::string& Client, std::string& Events) override {
    Events.clear();
    Begin("GetEvents");
    message_.WriteString("Client", Client);
    const TServerResult result = Call("GetEvents");
    Events = message_.ReadString("Events");
    return result;
  }

  TServerResult PutEvents(const std::string& Client, const std::string& Events) override {
    Begin("PutEvents");
    message_.WriteString("Client", Client);
    message_.WriteString("Events", Events);
    return Call("PutEvents");
  }

  TServerResult Download(const std::string& Client, const std::string& FileID, int StartByte,
                         int BlockSize, std::string& Buffer) override {
    // Cleared before the call, so Buffer is empty when Call or ReadBinary throws.
    Buffer.clear();
    Begin("Download");
    message_.WriteString("Client", Client);
    message_.WriteString("FileID", FileID);
    message_.WriteInteger("StartByte", StartByte);
    message_.WriteInteger("BlockSize", BlockSize);
    const TServerResult result = Call("Download");
    Buffer = message_.ReadBinary("Buffer");
    return result;
  }

  TServerResult Upload(const std::string& Client, const std::string& FileID, int StartByte,
                       int BlockSize, const std::string& Buffer) override {
    Begin("Upload");
    message_.WriteString("Client", Client);
    message_.WriteString("FileID", FileID);
    message_.WriteInteger("StartByte", StartByte);
    message_.WriteInteger("BlockSize", BlockSize);
    message_.WriteBinary("Buffer", Buffer);
    return Call("Upload");
  }

 private:
  void Begin(const std::string& operation) {
    message_.InitializeRequest(kZ5DataServiceLibraryName, kZ5DataServiceName, operation);
  }

  // Sends the request written so far, reads the answer into the message and returns its Result;
  // the caller then reads the out parameters.
  TServerResult Call(const std::string& operation) {
    // Dispatch may throw a transport error. ReadFromStream throws EZ5SoapFault on a fault answer,
    // so a fault never reaches the name check.
    const std::string response = channel_.Dispatch(message_.WriteToStream());
    message_.ReadFromStream(response);
    const std::string expected = std::string(kZ5DataServiceName) + "___" + operation + "Response";
    // Refuses a well-formed answer to another operation, for example a LogoutResponse arriving for
    // Login.
    if (message_.MessageName() != expected) {
      throw EZ5SoapError("The answer to " + operation + " is " + message_.MessageName() +
                         ", not " + expected);
    }
    // Result arrives as a name that ServerResultFromName maps; a missing Result throws
    // EZ5SoapError from ReadString.
    return ServerResultFromName(message_.ReadString("Result"));
  }

  TSoapMessage& message_;
  IClientChannel& channel_;
};

}  // namespace

// Each call makes a new proxy; proxies made on the same message and channel still share their
// state.
std::shared_ptr<IZ5DataService> CoZ5DataService::Create(TSoapMessage& message,
                                                        IClientChannel& channel) {
  return std::make_shared<TZ5DataServiceProxy>(message, channel);
}

}  // namespace z5
