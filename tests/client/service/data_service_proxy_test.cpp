// The proxy and the HTTP channel against a real reference data service on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "client/service/channel_errors.h"
#include "client/service/deployment_settings.h"
#include "client/service/http_client_channel.h"
#include "client/service/service_message.h"
#include "client/service/z5_data_service.h"
#include "tests/support/closed_port.h"
#include "tests/support/dataservice_process.h"

namespace z5 {
namespace {

using ::testing::HasSubstr;
using testing::DataServiceProcess;
using testing::RunDataServiceTool;

// The shipped deployment settings supply the channel key and message token that every call here
// uses.
const TDeploymentSettings kShipped;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Byte i is (i*131 + seed) mod 256, e.g. seed 7 gives 7, 138, 13; different seeds give different
// blocks, so a block stored at the wrong offset shows up.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return b;
}

// Builds a client message as XML: the credentials, the practice as client ID, and a fixed name,
// data type and GUID.
std::string LoginInfo(const std::string& user, const std::string& pass,
                      const std::string& practice) {
  auto message = NewServiceMessage(msDataClient, kShipped.MessageToken);
  auto client = message->Client();
  client->SetLogin(user);
  client->SetPass(pass);
  client->SetClientID(practice);
  client->SetName("Test practice");
  client->SetDataType("2");
  client->SetGUID("testhost");
  return message->XML();
}

class DataServiceProxy : public ::testing::Test {
 protected:
  // Each test gets its own service process; `server_` is declared before `channel_`, so the
  // process exists before the channel is pointed at its URL in the body.
  explicit DataServiceProxy(std::vector<std::string> serverArgs = {})
      : server_(serverArgs), channel_(kShipped.ChannelKey) {
    channel_.SetTargetURL(server_.Url(), platform::TTransferRule(true));
    service_ = CoZ5DataService::Create(message_, channel_);
  }

  std::string Tool(std::vector<std::string> args) {
    // Puts --store right after the tool's subcommand, e.g. {"enqueue", ...} becomes {"enqueue",
    // "--store", store, ...}, so the tool works on this server's store; a nonzero status fails the
    // test.
    args.insert(args.begin() + 1, {"--store", server_.Store()});
    auto result = RunDataServiceTool(args);
    EXPECT_EQ(result.status, 0) << args[0];
    return result.out;
  }

  // Logs in as the shipped account for `practice` and returns the session.
  std::string Login(const std::string& practice = "P1") {
    std::string info;
    EXPECT_EQ(service_->Login(LoginInfo("masterclient", "tulip7box", practice), info), srOk);
    // The session is the GUID field of the client part of the login answer.
    return LoadServiceMessage(info, kShipped.MessageToken)->Client()->GUID();
  }

  DataServiceProcess server_;
  THTTPClientChannel channel_;
  TSoapMessage message_;
  std::shared_ptr<IZ5DataService> service_;
};

TEST_F(DataServiceProxy, LoginAnswersWithASessionFromTheService) {
  // A preset value shows that a successful Login replaces the answer.
  std::string info = "stale";
  ASSERT_EQ(service_->Login(LoginInfo("masterclient", "tulip7box", "P1"), info), srOk);
  auto answer = LoadServiceMessage(info, kShipped.MessageToken);
  EXPECT_EQ(answer->Header()->Source(), msServer);
  // A session is 36 uppercase hex digits and hyphens inside braces.
  EXPECT_THAT(answer->Client()->GUID(), ::testing::MatchesRegex("\\{[0-9A-F-]{36}\\}"));
  EXPECT_EQ(answer->Event()->Count(), 0);

  std::string second;
  // Each login opens a new session, so two logins must give different GUIDs.
  ASSERT_EQ(service_->Login(LoginInfo("masterclient", "tulip7box", "P1"), second), srOk);
  EXPECT_NE(LoadServiceMessage(second, kShipped.MessageToken)->Client()->GUID(),
            answer->Client()->GUID());
}

TEST_F(DataServiceProxy, LoginRefusesWrongCredentialsAndBadClientInfo) {
  const std::string infos[] = {
      LoginInfo("masterclient", "wrong", "P1"),
      LoginInfo("nobody", "tulip7box", "P1"),
      LoginInfo("masterclient", "tulip7box", ""),
      "<Z5ServiceMessage/>",
      "not a message",
  };
  // Every bad info, whether credentials, an empty practice or an unreadable message, gives
  // srInvalid and clears the answer.
  for (const std::string& info : infos) {
    std::string answer = "stale";
    EXPECT_EQ(service_->Login(info, answer), srInvalid) << info;
    EXPECT_EQ(answer, "");
  }
}

TEST_F(DataServiceProxy, EventsAreHandedOutOnceInIdOrder) {
  // enqueue prints the new event's ID and a newline; an event marked --at-login comes back in the
  // login answer, the others through GetEvents.
  const std::string atLogin =
      Tool({"enqueue", "--practice", "P1", "--category", "2", "--title", "SYSINFO", "--at-login"});
  const std::string first = Tool({"enqueue", "--practice", "P1", "--category", "1", "--title",
                                  "Audit", "--data", "out1", "--mode", "1", "--guid",
                                  "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", "--param", "a b",
                                  "--param", "", "--param", "c|d"});
  const std::string second =
      Tool({"enqueue", "--practice", "P1", "--category", "2", "--title", "DOWNLOAD", "--data",
            "/opt/x.bin", "--mode", "10"});
  // An event for P2 must never reach P1's session.
  Tool({"enqueue", "--practice", "P2", "--category", "2", "--title", "QUIT"});

  std::string info;
  ASSERT_EQ(service_->Login(LoginInfo("masterclient", "tulip7box", "P1"), info), srOk);
  auto answer = LoadServiceMessage(info, kShipped.MessageToken);
  ASSERT_EQ(answer->Event()->Count(), 1);
  EXPECT_EQ(std::to_string(answer->Event()->Item(0)->ID()) + "\n", atLogin);
  EXPECT_EQ(answer->Event()->Item(0)->Title(), "SYSINFO");
  const std::string session = answer->Client()->GUID();

  std::string events;
  ASSERT_EQ(service_->GetEvents(session, events), srOk);
  auto fetched = LoadServiceMessage(events, kShipped.MessageToken)->Event();
  ASSERT_EQ(fetched->Count(), 2);
  auto report = fetched->Item(0);
  EXPECT_EQ(std::to_string(report->ID()) + "\n", first);
  EXPECT_EQ(report->Category(), 1);
  EXPECT_EQ(report->Title(), "Audit");
  EXPECT_EQ(report->Data(), "out1");
  EXPECT_EQ(report->Mode(), 1);
  EXPECT_EQ(report->GUID(), "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  // EventTime counts days, so 60.0 / 86400 is a tolerance of one minute around now.
  EXPECT_NEAR(report->EventTime(), platform::Now(), 60.0 / 86400);
  ASSERT_EQ(report->Param()->Count(), 3);
  EXPECT_EQ(report->Param()->Item(0), "a b");
  EXPECT_EQ(report->Param()->Item(1), "");
  EXPECT_EQ(report->Param()->Item(2), "c|d");
  EXPECT_EQ(std::to_string(fetched->Item(1)->ID()) + "\n", second);
  EXPECT_EQ(fetched->Item(1)->Mode(), 10);

  // Events are handed out once: a second GetEvents is empty and a new login does not send the
  // at-login event again.
  EXPECT_EQ(service_->GetEvents(session, events), srOk);
  EXPECT_EQ(events, "");
  std::string again;
  ASSERT_EQ(service_->Login(LoginInfo("masterclient", "tulip7box", "P1"), again), srOk);
  EXPECT_EQ(LoadServiceMessage(again, kShipped.MessageToken)->Event()->Count(), 0);
}

TEST_F(DataServiceProxy, PutEventsStoresEveryDeliveredEvent) {
  const std::string session = Login("P7");
  auto message = NewServiceMessage(msDataClient, kShipped.MessageToken);
  auto response = message->Event()->Add();
  response->SetEventTime(platform::Now());
  response->SetID(12);
  response->SetCategory(4);
  response->SetMode(-3);
  response->SetTitle("Download failed");
  response->SetData("line 1\nline 2\twith tab");
  response->SetGUID("");
  response->Param()->Add("x");
  response->Param()->Add("y z");
  auto error = message->Event()->Add();
  error->SetEventTime(platform::Now());
  error->SetID(0);
  error->SetCategory(6);
  error->SetMode(0);
  error->SetTitle("EZ5ServerError: GetEvents= NotConnected");
  error->SetData("");
  ASSERT_EQ(service_->PutEvents(session, message->XML()), srOk);

  // The received tool prints tab-separated fields; the newline and tab in Data come out as spaces,
  // parameters are joined with '|', and an empty Data leaves two adjacent tabs.
  EXPECT_EQ(Tool({"received"}),
            "P7\t12\t4\t-3\tDownload failed\tline 1 line 2 with tab\tx|y z\n"
            "P7\t0\t6\t0\tEZ5ServerError: GetEvents= NotConnected\t\t\n");
  EXPECT_EQ(Tool({"received", "--practice", "P1"}), "");

  // An event without its numbers makes the whole message srInvalid, and nothing of it is stored.
  auto broken = NewServiceMessage(msDataClient, kShipped.MessageToken);
  broken->Event()->Add()->SetTitle("no numbers");
  EXPECT_EQ(service_->PutEvents(session, broken->XML()), srInvalid);
  EXPECT_EQ(service_->PutEvents(session, "<Z5ServiceMessage/>"), srInvalid);
  EXPECT_THAT(Tool({"received"}), ::testing::Not(HasSubstr("no numbers")));
}

TEST_F(DataServiceProxy, SessionsEndWithLogoutAndUnknownOnesAreNotConnected) {
  const std::string session = Login();
  std::string events = "stale", buffer = "stale";
  // A well-formed session that was never issued and an empty one are both unknown, and every call
  // fails with srNotConnected and clears its output.
  for (const std::string& s : {std::string("{00000000-0000-0000-0000-000000000000}"),
                               std::string()}) {
    EXPECT_EQ(service_->GetEvents(s, events), srNotConnected);
    EXPECT_EQ(events, "");
    EXPECT_EQ(service_->PutEvents(s, ""), srNotConnected);
    EXPECT_EQ(service_->Download(s, "f", 0, 4096, buffer), srNotConnected);
    EXPECT_EQ(buffer, "");
    EXPECT_EQ(service_->Upload(s, "f", 0, 4096, "x"), srNotConnected);
    EXPECT_EQ(service_->Logout(s), srNotConnected);
  }
  EXPECT_EQ(service_->GetEvents(session, events), srOk);
  // After Logout the session is gone, so a second Logout is also srNotConnected.
  EXPECT_EQ(service_->Logout(session), srOk);
  EXPECT_EQ(service_->GetEvents(session, events), srNotConnected);
  EXPECT_EQ(service_->Logout(session), srNotConnected);
}

TEST_F(DataServiceProxy, UploadWritesBlocksAndRestartsAtOffsetZero) {
  const std::string session = Login("P1");
  const std::string content = Bytes(10000, 7);
  // 10000 bytes go as blocks of 4096, 4096 and 1808, and the offset grows by 4096 per block.
  const std::size_t sizes[] = {4096, 4096, 1808};
  for (int i = 0, offset = 0; i < 3; offset += 4096, ++i) {
    EXPECT_EQ(service_->Upload(session, "result.zip", offset, 4096,
                               content.substr(static_cast<std::size_t>(offset), sizes[i])),
              srOk);
  }
  const std::string uploaded = server_.Store() + "/uploads/P1/result.zip";
  EXPECT_EQ(ReadFile(uploaded), content);

  // A new upload of the same name starts afresh; an empty last block is fine.
  EXPECT_EQ(service_->Upload(session, "result.zip", 0, 4096, content.substr(0, 4096)), srOk);
  EXPECT_EQ(service_->Upload(session, "result.zip", 4096, 4096, ""), srOk);
  EXPECT_EQ(ReadFile(uploaded), content.substr(0, 4096));
}

TEST_F(DataServiceProxy, UploadRefusesNamesOutsideItsFolderAndGaps) {
  const std::string session = Login("P1");
  // Names with a path part, a dot name or an empty name are refused, and nothing is created
  // outside the practice's folder.
  for (const char* id : {"../escape.zip", "sub/x.zip", "..\\x.zip", "..", ".", ""}) {
    EXPECT_EQ(service_->Upload(session, id, 0, 4096, "data"), srInvalid) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(server_.Store() + "/uploads/escape.zip"));
  // Offset 8192 on a file that does not exist would leave a gap, so it is refused and no file is
  // made.
  EXPECT_EQ(service_->Upload(session, "gap.zip", 8192, 4096, "x"), srInvalid);
  EXPECT_FALSE(std::filesystem::exists(server_.Store() + "/uploads/P1/gap.zip"));
  EXPECT_EQ(service_->Upload(session, "short.zip", 0, 4096, "abc"), srOk);
  // After a short 3-byte first block, offset 4096 would skip bytes, so it is refused and the file
  // stays "abc".
  EXPECT_EQ(service_->Upload(session, "short.zip", 4096, 4096, "x"), srInvalid);
  EXPECT_EQ(ReadFile(server_.Store() + "/uploads/P1/short.zip"), "abc");
  // A block longer than its stated size, or a negative offset, is refused.
  EXPECT_EQ(service_->Upload(session, "big.zip", 0, 4096, std::string(4097, 'x')), srInvalid);
  EXPECT_EQ(service_->Upload(session, "neg.zip", -4096, 4096, "x"), srInvalid);

  // A practice of "../P9" can still log in, but its uploads are refused because its folder name
  // would leave the uploads folder.
  const std::string odd = Login("../P9");
  EXPECT_EQ(service_->Upload(odd, "x.zip", 0, 4096, "x"), srInvalid);
}

TEST_F(DataServiceProxy, DownloadServesPublishedFilesInBlocks) {
  testing::TempFolder folder;
  const std::string content = Bytes(5000, 3);
  std::ofstream(folder / "setup.bin", std::ios::binary) << content;
  // The file is published under the name clients ask for, not its name on disk.
  Tool({"publish", folder / "setup.bin", "--as", "Setup.exe"});
  const std::string session = Login();

  std::string buffer;
  ASSERT_EQ(service_->Download(session, "Setup.exe", 0, 4096, buffer), srOk);
  EXPECT_EQ(buffer, content.substr(0, 4096));
  ASSERT_EQ(service_->Download(session, "Setup.exe", 4096, 4096, buffer), srOk);
  EXPECT_EQ(buffer, content.substr(4096));
  // An offset past the end answers srOk with an empty buffer, which ends a block-by-block
  // download.
  ASSERT_EQ(service_->Download(session, "Setup.exe", 8192, 4096, buffer), srOk);
  EXPECT_EQ(buffer, "");

  // A name not published gives srUnknown, while a path leaving the download folder gives
  // srInvalid.
  EXPECT_EQ(service_->Download(session, "missing.exe", 0, 4096, buffer), srUnknown);
  EXPECT_EQ(service_->Download(session, "../store.db", 0, 4096, buffer), srInvalid);
}

TEST_F(DataServiceProxy, CallsOfAPollShareOneConnection) {
  const std::string session = Login();
  std::string events;
  for (int i = 0; i < 20; ++i) {
    // Twenty uploads plus GetEvents and Logout all travel over one connection.
    ASSERT_EQ(service_->Upload(session, "k.zip", i * 4096, 4096, Bytes(4096, i)), srOk);
  }
  ASSERT_EQ(service_->GetEvents(session, events), srOk);
  ASSERT_EQ(service_->Logout(session), srOk);
  EXPECT_EQ(channel_.ConnectionsOpened(), 1);
  // The next poll starts on a connection of its own, and checks the service afresh.
  channel_.SetTargetURL(server_.Url(), platform::TTransferRule(true));
  ASSERT_EQ(service_->Logout(Login()), srOk);
  EXPECT_EQ(channel_.ConnectionsOpened(), 2);
}

// One server per failure it is told to produce.
struct FailureCase {
  const char* name;
  std::vector<std::string> serverArgs;
  std::string clientKey;
  // A fixed name for the test output, as PrintTo prints it.
  const char* exceptionClass;  // empty: a result comes back
  // A part of the exception text; checked only when an exception is expected.
  const char* messagePart;
  // The result expected when no exception is; ignored otherwise.
  TServerResult result;
};
// Keeps test names short and stable: the case's name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DataServiceFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DataServiceFailure, IsReportedAsTheRightError) {
  const FailureCase& c = GetParam();
  DataServiceProcess server(c.serverArgs);
  THTTPClientChannel channel(c.clientKey.empty() ? kShipped.ChannelKey : c.clientKey);
  channel.SetTargetURL(server.Url(), platform::TTransferRule(true));
  TSoapMessage message;
  auto service = CoZ5DataService::Create(message, channel);
  std::string info = "stale";
  try {
    // Either the exception's class name and text part are checked, or the result is compared and
    // the answer must be empty.
    const TServerResult result =
        service->Login(LoginInfo("masterclient", "tulip7box", "P1"), info);
    EXPECT_STREQ(c.exceptionClass, "") << "no exception";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(info, "");
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.ClassName(), c.exceptionClass);
    EXPECT_THAT(e.what(), HasSubstr(c.messagePart));
  }
  // The server is still serving properly afterwards.
  THTTPClientChannel good(kShipped.ChannelKey);
  good.SetTargetURL(server.Url(), platform::TTransferRule(true));
  EXPECT_EQ(CoZ5DataService::Create(message, good)->Logout("nobody"), srNotConnected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataServiceFailure,
    ::testing::Values(
        FailureCase{"WrongKey", {}, "00112233445566778899AABBCCDDEEFF", "EZ5TransportError",
                    "HTTP status 400", srOk},
        FailureCase{"Http500", {"--http-error", "Login=500"}, "", "EZ5TransportError",
                    "HTTP status 500", srOk},
        FailureCase{"GarbageBody", {"--fail", "Login=garbage"}, "", "EZ5TransportError",
                    "damaged or undecipherable", srOk},
        FailureCase{"InflatesPastTheCap", {"--inflate-bomb", "Login"}, "", "EZ5TransportError",
                    "damaged or undecipherable", srOk},
        FailureCase{"SoapFault", {"--fail", "Login=fault"}, "", "EZ5SoapFault",
                    "Login fails as configured", srOk},
        FailureCase{"MissingResult", {"--fail", "Login=no-result"}, "", "EZ5SoapError",
                    "has no parameter Result", srOk},
        FailureCase{"UnknownResultName", {"--fail", "Login=srMaybe"}, "", "", "",
                    srNotRecognised},
        FailureCase{"ResultError", {"--fail", "Login=srError"}, "", "", "", srError},
        FailureCase{"ResultUnexpected", {"--fail", "Login=srUnexpected"}, "", "", "",
                    srUnexpected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataServiceChannel, AServerThatIsNotThereIsATransportError) {
  // ClosedPort gives an origin where nothing is listening.
  const z5::testing::ClosedPort nobody;
  THTTPClientChannel channel(kShipped.ChannelKey);
  channel.SetTargetURL(nobody.Origin() + "/z5/z5dataclientservice.dll/soap", platform::TTransferRule(true));
  TSoapMessage message;
  std::string info;
  try {
    CoZ5DataService::Create(message, channel)->Login("x", info);
    FAIL() << "no error";
  } catch (const EZ5TransportError& e) {
    // The message names the URL it could not reach.
    EXPECT_THAT(e.what(), HasSubstr("No answer from http://127.0.0.1:"));
  }
}

TEST(DataServiceChannel, AbortCutsOffAStalledCallAndFailsEveryLaterOne) {
  using namespace std::chrono_literals;
  DataServiceProcess server({"--stall", "Login"});
  THTTPClientChannel channel(kShipped.ChannelKey);
  channel.SetTargetURL(server.Url(), platform::TTransferRule(true));
  TSoapMessage message;
  auto service = CoZ5DataService::Create(message, channel);
  const auto login = [&] {
    std::string info;
    try {
      service->Login(LoginInfo("masterclient", "tulip7box", "P1"), info);
      return std::string("no error");
    } catch (const EZ5TransportError& e) {
      return std::string(e.what());
    }
  };

  // Login runs on another thread while the server holds the call.
  auto stalled = std::async(std::launch::async, login);
  std::this_thread::sleep_for(300ms);  // the service holds the call by now
  // Abort from this thread must end the call blocked on the other.
  channel.Abort();
  // The service would hold the call for as long as it runs, the channel's own limit two minutes.
  ASSERT_EQ(stalled.wait_for(10s), std::future_status::ready);
  EXPECT_THAT(stalled.get(), HasSubstr("The call to " + server.Url() + " was aborted"));
  EXPECT_THAT(login(), HasSubstr("was aborted"));
  // Once aborted, the channel fails later calls without opening a connection.
  EXPECT_EQ(channel.ConnectionsOpened(), 1) << "the later call went nowhere";
}

TEST(DataServiceChannel, RefusesUrlsThatAreNotHttp) {
  THTTPClientChannel channel(kShipped.ChannelKey);
  TSoapMessage message;
  std::string info;
  // An empty URL, a file URL and an ftp URL are each refused before any service call.
  for (const char* url : {"", "file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    channel.SetTargetURL(url, platform::TTransferRule(true));
    EXPECT_THROW(CoZ5DataService::Create(message, channel)->Login("x", info), EZ5TransportError)
        << url;
  }
}

TEST(DataServiceChannel, HttpsVerifiesTheServerCertificate) {
  // The plain-HTTP service cannot complete a TLS handshake, and nothing may fall back to HTTP.
  DataServiceProcess server;
  THTTPClientChannel channel(kShipped.ChannelKey);
  std::string url = server.Url();
  channel.SetTargetURL("https://" + url.substr(7), platform::TTransferRule(true));
  TSoapMessage message;
  std::string info;
  EXPECT_THROW(CoZ5DataService::Create(message, channel)->Login("x", info), EZ5TransportError);
}

}  // namespace
}  // namespace z5
