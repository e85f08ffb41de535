/*
 * Serves the data service's six operations for one parsed SOAP request at a time. OperationOf maps
 * the request's message name to an operation. Handle either returns an answer forced by the fail
 * map or, for anything but Login, first resolves the Client session to a practice through the
 * store and then runs the matching private method. Those methods fill an OutValues and return a
 * result. Handle then writes Result followed by the operation's one out value, and logs every
 * result other than srOk. EZ5SoapError becomes a client fault and any other exception a server
 * fault.
 */
#include "tools/dataservice/data_service_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "client/service/channel_errors.h"
#include "client/service/service_message.h"
#include "client/service/z5_data_service.h"
#include "tools/dataservice/bare_file_name.h"
#include "tools/dataservice/server_log.h"

namespace z5::dataservice {
namespace {

// The operation names OperationOf accepts after the service prefix; Handle compares against the
// same spellings.
constexpr std::array<const char*, 6> kOperations = {"Login",    "Logout",   "GetEvents",
                                                    "PutEvents", "Download", "Upload"};
// Blocks are 4096 bytes; anything up to this is served, anything larger refused.
constexpr int kMaxBlockSize = 1 << 20;

}  // namespace

// Out parameters of the operations, written after Result.
struct TDataServiceHandler::OutValues {
  // WriteOut writes at most one of the first three, chosen by operation.
  std::string SessionInfo;
  std::string Events;
  std::string Buffer;
  std::string Reason;  // why the answer is not srOk, for the log
};

namespace {

// Writes the out value of the three operations that have one, after Result; Logout, PutEvents and
// Upload answer with Result alone.
void WriteOut(const std::string& operation, const TDataServiceHandler::OutValues& out,
              TSoapMessage& response) {
  if (operation == "Login") response.WriteString("SessionInfo", out.SessionInfo);
  if (operation == "GetEvents") response.WriteString("Events", out.Events);
  if (operation == "Download") response.WriteBinary("Buffer", out.Buffer);
}

// Appends one Event element per stored event, with its parameters in stored order.
void AddEvents(IXMLZ5ServiceMessage& message, const std::vector<TStoredEvent>& events) {
  auto list = message.Event();
  for (const TStoredEvent& e : events) {
    auto element = list->Add();
    element->SetEventTime(e.EventTime);
    element->SetID(e.ID);
    element->SetCategory(e.Category);
    element->SetMode(e.Mode);
    element->SetTitle(e.Title);
    element->SetData(e.Data);
    element->SetGUID(e.GUID);
    auto params = element->Param();
    for (const std::string& p : e.Param) params->Add(p);
  }
}

}  // namespace

TDataServiceHandler::TDataServiceHandler(TDataStore& store, std::string token,
                                         std::map<std::string, std::string> fail)
    : store_(store), token_(std::move(token)), fail_(std::move(fail)) {}

// A name such as kZ5DataServiceName + "___Download" yields "Download"; a missing prefix or an
// unknown suffix such as "___Delete" yields empty text.
std::string TDataServiceHandler::OperationOf(const TSoapMessage& request) {
  const std::string prefix = std::string(kZ5DataServiceName) + "___";
  const std::string& name = request.MessageName();
  if (name.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string operation = name.substr(prefix.size());
  for (const char* known : kOperations) {
    if (operation == known) return operation;
  }
  return {};
}

std::string TDataServiceHandler::Handle(const std::string& operation,
                                        const TSoapMessage& request) {
  TSoapMessage response;
  response.InitializeResponse(kZ5DataServiceLibraryName, kZ5DataServiceName, operation);
  OutValues out;

  // A configured answer skips the session check and the store entirely. "fault" returns a server
  // fault. "not-a-message" puts HTML in SessionInfo and Events under an srOk Result. "no-result"
  // writes no Result. Any other text is written as the Result verbatim.
  if (const auto forced = fail_.find(operation); forced != fail_.end()) {
    if (forced->second == kFailFault) {
      return TSoapMessage::FaultMessage("SOAP-ENV:Server", operation + " fails as configured");
    }
    if (forced->second == kFailNotAMessage) {
      out.SessionInfo = out.Events = "<html><body>Service unavailable</body></html>";
      response.WriteString("Result", ServerResultName(srOk));
    } else if (forced->second != kFailNoResult) {
      response.WriteString("Result", forced->second);
    }
    WriteOut(operation, out, response);
    return response.WriteToStream();
  }

  try {
    // Starting at srNotConnected means a Client that names no open session gets that answer
    // without the operation running.
    TServerResult result = srNotConnected;
    if (operation == "Login") {
      result = Login(request, out);
    } else if (const auto practice = store_.SessionPractice(request.ReadString("Client"))) {
      if (operation == "Logout") {
        store_.CloseSession(request.ReadString("Client"));
        result = srOk;
      } else if (operation == "GetEvents") {
        result = GetEvents(*practice, out);
      } else if (operation == "PutEvents") {
        result = PutEvents(*practice, request, out);
      } else if (operation == "Download") {
        result = Download(request, out);
      } else if (operation == "Upload") {
        result = Upload(*practice, request, out);
      }
    }
    // A session miss sets no reason itself, so one is supplied here for the log.
    if (result == srNotConnected && out.Reason.empty()) out.Reason = "no such open session";
    if (result != srOk) {
      LogLine(operation + " answered " + ServerResultName(result) +
              (out.Reason.empty() ? "" : ": " + out.Reason));
    }
    response.WriteString("Result", ServerResultName(result));
    WriteOut(operation, out, response);
    return response.WriteToStream();
  } catch (const EZ5SoapError& e) {
    LogLine(operation + " refused: " + e.what());
    return TSoapMessage::FaultMessage("SOAP-ENV:Client", e.what());
  } catch (const std::exception& e) {
    LogLine(operation + " failed: " + e.what());
    return TSoapMessage::FaultMessage("SOAP-ENV:Server", e.what());
  }
}

// Decodes ClientInfo with the token and checks the presented account. The answer's Client carries
// the session GUID and any replacement credentials or practice code from the login answer. Its
// events are the practice's at-login queue, which TakeEvents marks handed out.
TServerResult TDataServiceHandler::Login(const TSoapMessage& request, OutValues& out) {
  std::shared_ptr<IXMLZ5ServiceMessage> info;
  try {
    info = LoadServiceMessage(request.ReadString("ClientInfo"), token_);
  } catch (const EZ5SoapError&) {
    throw;
  } catch (const std::exception& e) {
    out.Reason = platform::DescribeException(e);
    return srInvalid;
  }
  auto client = info->Client();
  const std::string practice = client->ClientID();
  // The practice is the client's ClientID; empty text is refused before the password is checked.
  if (practice.empty() || !store_.CheckAccount(client->Login(), client->Pass())) {
    out.Reason = "no account \"" + client->Login() + "\" with that password, or no practice code";
    return srInvalid;
  }
  auto answer = NewServiceMessage(msServer, token_);
  auto session = answer->Client();
  if (!loginAnswer_.Login.empty()) session->SetLogin(loginAnswer_.Login);
  if (!loginAnswer_.Pass.empty()) session->SetPass(loginAnswer_.Pass);
  if (!loginAnswer_.ClientID.empty()) session->SetClientID(loginAnswer_.ClientID);
  // Issued credentials are the ones the service accepts from now on.
  if (!loginAnswer_.Login.empty() || !loginAnswer_.Pass.empty()) {
    // A half left empty keeps the presented value: a login answer with only Pass "p2" stores the
    // client's own Login with p2.
    store_.SetAccount(loginAnswer_.Login.empty() ? client->Login() : loginAnswer_.Login,
                      loginAnswer_.Pass.empty() ? client->Pass() : loginAnswer_.Pass);
  }
  // A fixed Guid is sent as it stands, and no session is opened in the store for it.
  session->SetGUID(loginAnswer_.Guid.empty() ? store_.OpenSession(practice) : loginAnswer_.Guid);
  AddEvents(*answer, store_.TakeEvents(practice, true));
  out.SessionInfo = answer->XML();
  return srOk;
}

TServerResult TDataServiceHandler::GetEvents(const std::string& practice, OutValues& out) {
  const std::vector<TStoredEvent> events = store_.TakeEvents(practice, false);
  // No waiting events leaves Events as empty text rather than an empty message.
  if (events.empty()) return srOk;
  auto message = NewServiceMessage(msServer, token_);
  AddEvents(*message, events);
  out.Events = message->XML();
  return srOk;
}

TServerResult TDataServiceHandler::PutEvents(const std::string& practice,
                                             const TSoapMessage& request, OutValues& out) {
  std::vector<TStoredEvent> events;
  try {
    // Every event is read before any is stored, so a malformed element stores none of the batch.
    auto message = LoadServiceMessage(request.ReadString("Events"), token_);
    auto list = message->Event();
    for (int i = 0; i < list->Count(); ++i) {
      auto element = list->Item(i);
      TStoredEvent e;
      e.EventTime = element->EventTime();
      e.ID = element->ID();
      e.Category = element->Category();
      e.Mode = element->Mode();
      e.Title = element->Title();
      e.Data = element->Data();
      e.GUID = element->GUID();
      auto params = element->Param();
      for (int p = 0; p < params->Count(); ++p) e.Param.push_back(params->Item(p));
      events.push_back(std::move(e));
    }
  } catch (const EZ5SoapError&) {
    throw;
  } catch (const std::exception& e) {
    out.Reason = platform::DescribeException(e);
    return srInvalid;
  }
  store_.StoreReceived(practice, events);
  return srOk;
}

TServerResult TDataServiceHandler::Download(const TSoapMessage& request, OutValues& out) {
  const std::string fileID = request.ReadString("FileID");
  const int startByte = request.ReadInteger("StartByte");
  const int blockSize = request.ReadInteger("BlockSize");
  // fileID must not leave the files folder, and blockSize caps the buffer allocated below at 1
  // MiB.
  if (!IsBareFileName(fileID) || startByte < 0 || blockSize < 0 || blockSize > kMaxBlockSize) {
    out.Reason = "file \"" + fileID + "\": not a bare name, or the block is out of bounds";
    return srInvalid;
  }
  const std::string path = (std::filesystem::path(store_.FilesFolder()) / fileID).string();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.Reason = "no published file \"" + fileID + "\"";
    return srUnknown;
  }
  struct stat info {};
  // A directory or other non-regular file is answered like a missing one.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return srUnknown;
  }
  out.Buffer.resize(static_cast<std::size_t>(blockSize));
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so this loops: EINTR retries, while end of file or an
  // error stops with what was read. A 5000-byte file read at StartByte 4096 with BlockSize 4096
  // gives 904 bytes. A start past the end gives an empty buffer with srOk.
  while (done < out.Buffer.size()) {
    const ssize_t n = pread(fd, out.Buffer.data() + done, out.Buffer.size() - done,
                            static_cast<off_t>(startByte) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  out.Buffer.resize(done);
  return srOk;
}

TServerResult TDataServiceHandler::Upload(const std::string& practice,
                                          const TSoapMessage& request, OutValues& out) {
  const std::string fileID = request.ReadString("FileID");
  const int startByte = request.ReadInteger("StartByte");
  const int blockSize = request.ReadInteger("BlockSize");
  const std::string buffer = request.ReadBinary("Buffer");
  // The practice becomes a folder name under uploads, so it is checked like the file name; a
  // buffer longer than its declared BlockSize is refused.
  if (!IsBareFileName(fileID) || !IsBareFileName(practice) || startByte < 0 || blockSize < 0 ||
      blockSize > kMaxBlockSize || buffer.size() > static_cast<std::size_t>(blockSize)) {
    out.Reason = "file \"" + fileID + "\" of practice \"" + practice +
                 "\": not a bare name, or the block is out of bounds";
    return srInvalid;
  }
  const std::string path =
      (std::filesystem::path(store_.UploadsFolder()) / practice / fileID).string();
  // The flag passed to Write is true when the buffer is shorter than BlockSize, e.g. 904 bytes
  // sent in a 4096 block.
  return uploads_.Write(path, startByte, buffer, buffer.size() < static_cast<std::size_t>(blockSize),
                        out.Reason);
}

}  // namespace z5::dataservice
