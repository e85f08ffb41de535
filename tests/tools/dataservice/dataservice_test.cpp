// The reference data service as a program: its command line and how it treats what arrives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "client/service/channel_errors.h"
#include "client/service/deployment_settings.h"
#include "client/service/http_client_channel.h"
#include "client/service/service_message.h"
#include "client/service/z5_data_service.h"
#include "tests/support/child_process.h"
#include "tests/support/dataservice_process.h"

namespace z5 {
namespace {

using ::testing::HasSubstr;
using testing::DataServiceProcess;
using testing::RunDataServiceTool;
using testing::TempFolder;

// Default deployment settings. Every client here takes its channel key and message token from
// them, so requests are sealed and messages encoded the way the shipped client does it.
const TDeploymentSettings kShipped;

// Builds a new channel and proxy for each call and sends a Login for client ID P1. It returns only
// the server result: the answer is dropped and the session it opens is never logged out.
TServerResult LoginAs(const std::string& url, const std::string& user, const std::string& pass) {
  THTTPClientChannel channel(kShipped.ChannelKey);
  channel.SetTargetURL(url, platform::TTransferRule(true));
  TSoapMessage message;
  auto info = NewServiceMessage(msDataClient, kShipped.MessageToken);
  info->Client()->SetLogin(user);
  info->Client()->SetPass(pass);
  info->Client()->SetClientID("P1");
  std::string answer;
  return CoZ5DataService::Create(message, channel)->Login(info->XML(), answer);
}

// In a fresh store, each successful enqueue prints the new event's ID, here 1, 2 and 3. The tool
// exits nonzero on a guid not in braced form, on a missing practice, category or title, on --fail
// naming an unknown operation, on a --key of 123, and when no command is given.
TEST(DataServiceTool, EnqueuePrintsNewIdsAndRefusesBadInput) {
  TempFolder folder;
  const std::string store = folder / "store";
  // Every call shares practice P1, category 2 and title QUIT; `extra` is appended after them.
  auto enqueue = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"enqueue", "--store", store, "--practice", "P1",
                                     "--category", "2", "--title", "QUIT"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunDataServiceTool(args);
  };
  EXPECT_EQ(enqueue({}).out, "1\n");
  EXPECT_EQ(enqueue({"--at-login"}).out, "2\n");
  EXPECT_EQ(enqueue({"--guid", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"}).out, "3\n");
  EXPECT_NE(enqueue({"--guid", "0A1B2C3D"}).status, 0);
  EXPECT_NE(RunDataServiceTool({"enqueue", "--store", store}).status, 0);
  EXPECT_NE(RunDataServiceTool({"serve", "--store", store, "--fail", "Nothing=srError"}).status,
            0);
  EXPECT_NE(RunDataServiceTool({"serve", "--store", store, "--key", "123"}).status, 0);
  EXPECT_NE(RunDataServiceTool({}).status, 0);
}

// Publishing copies the file into the store's files folder under its own name. Any --as name
// holding a separator or a parent reference is refused.
TEST(DataServiceTool, PublishKeepsFilesInsideTheStore) {
  TempFolder folder;
  const std::string store = folder / "store";
  { std::ofstream(folder / "f.bin") << "x"; }
  EXPECT_EQ(RunDataServiceTool({"publish", "--store", store, folder / "f.bin"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(store + "/files/f.bin"));
  for (const char* bad : {"../f.bin", "a/b", ".."}) {
    EXPECT_NE(RunDataServiceTool({"publish", "--store", store, folder / "f.bin", "--as", bad})
                  .status,
              0)
        << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.path()).parent_path() / "f.bin"));
  // A source file that does not exist is refused too.
  EXPECT_NE(RunDataServiceTool({"publish", "--store", store, folder / "missing"}).status, 0);
}

// The publish command writes into the store of a server that is already running, and the file is
// then served at once under /z5/files/ by its name.
TEST(DataServiceTool, PublishedFilesAreServedByNameAndNothingElseIs) {
  DataServiceProcess server;
  TempFolder folder;
  { std::ofstream(folder / "notice.txt") << "Surgery closed on Friday\n"; }
  ASSERT_EQ(RunDataServiceTool({"publish", "--store", server.Store(), folder / "notice.txt"}).status, 0);
  httplib::Client http(server.Origin());
  auto published = http.Get("/z5/files/notice.txt");
  ASSERT_TRUE(published);
  EXPECT_EQ(published->status, 200);
  EXPECT_EQ(published->body, "Surgery closed on Friday\n");
  // Unknown names, and names that would leave the folder of published files (the store's database
  // lies one level up), are not found.
  for (const char* path : {"/z5/files/missing.txt", "/z5/files/..%2Fstore.db", "/z5/files/%2E%2E",
                           "/z5/files/"}) {
    // Percent-encoded parent references and the bare folder path get 404 like an unknown name, not
    // 400 or a listing.
    auto answer = http.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 404) << path;
  }
}

// The account command changes the password of an existing user and adds a new user. The old
// password then stops working. Usernames match case-sensitively, since "Second" is refused.
TEST(DataServiceTool, AccountsAreAddedAndChangedWithoutKeepingPasswords) {
  DataServiceProcess server;
  EXPECT_EQ(LoginAs(server.Url(), "masterclient", "tulip7box"), srOk);
  ASSERT_EQ(RunDataServiceTool({"account", "--store", server.Store(), "--username", "masterclient",
                                "--password", "n3w"})
                .status,
            0);
  ASSERT_EQ(RunDataServiceTool({"account", "--store", server.Store(), "--username", "second",
                                "--password", "pw"})
                .status,
            0);
  EXPECT_EQ(LoginAs(server.Url(), "masterclient", "tulip7box"), srInvalid);
  EXPECT_EQ(LoginAs(server.Url(), "masterclient", "n3w"), srOk);
  EXPECT_EQ(LoginAs(server.Url(), "second", "pw"), srOk);
  EXPECT_EQ(LoginAs(server.Url(), "Second", "pw"), srInvalid);

  // The raw bytes of the database are searched, so neither plain password may appear anywhere in
  // the file, in any form.
  const std::string db = testing::ReadWholeFile(server.Store() + "/store.db");
  EXPECT_EQ(db.find("n3w"), std::string::npos);
  EXPECT_EQ(db.find("tulip7box"), std::string::npos);
}

// A body that is not a sealed envelope gets HTTP 400. A correctly sealed envelope with a bad
// request inside gets HTTP 200 with a SOAP fault. The final login shows that none of this stopped
// the server.
TEST(DataServiceTool, BadRequestsGetHttpErrorsAndTheServerKeepsServing) {
  DataServiceProcess server;
  httplib::Client http(server.Origin());
  const std::string path = "/z5/z5dataclientservice.dll/soap";

  auto garbage = http.Post(path, "hello", "application/octet-stream");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(garbage->status, 400);

  auto empty = http.Post(path, "", "application/octet-stream");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 400);

  // 17u << 20 is 17,825,792 bytes, or 17 MiB. Either a 413 or a dropped connection passes.
  auto huge = http.Post(path, std::string(17u << 20, 'x'), "application/octet-stream");
  EXPECT_TRUE(!huge || huge->status == 413);

  auto get = http.Get(path);
  ASSERT_TRUE(get);
  EXPECT_NE(get->status, 200);

  // An envelope holding a request for an operation that does not exist: a SOAP fault.
  const TChannelKey key = ParseChannelKey(kShipped.ChannelKey);
  TSoapMessage request;
  // Format is not an operation of the service, so the answer must decode to a fault rather than a
  // result.
  request.InitializeRequest("Z5DataServiceLib", "Z5DataService", "Format");
  auto unknown = http.Post(path, SealEnvelope(request.WriteToStream(), key),
                           "application/octet-stream");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 200);
  TSoapMessage answer;
  EXPECT_THROW(answer.ReadFromStream(OpenEnvelope(unknown->body, key)), EZ5SoapFault);

  // A request missing an in parameter: a SOAP fault too.
  request.InitializeRequest("Z5DataServiceLib", "Z5DataService", "Login");
  // Only the Client parameter is written, so Login lacks its other in parameter.
  request.WriteString("Client", "x");
  auto partial = http.Post(path, SealEnvelope(request.WriteToStream(), key),
                           "application/octet-stream");
  ASSERT_TRUE(partial);
  EXPECT_THROW(answer.ReadFromStream(OpenEnvelope(partial->body, key)), EZ5SoapFault);

  EXPECT_EQ(LoginAs(server.Url(), "masterclient", "tulip7box"), srOk);
}

// --fail makes GetEvents answer srUnexpected, and --http-error turns Logout into HTTP 503, which
// the client raises as a transport error. PutEvents, which is named by neither option, still
// answers normally: srNotConnected for the unknown session "any".
TEST(DataServiceTool, OnlyTheNamedOperationFails) {
  DataServiceProcess server({"--fail", "GetEvents=srUnexpected", "--http-error", "Logout=503"});
  THTTPClientChannel channel(kShipped.ChannelKey);
  channel.SetTargetURL(server.Url(), platform::TTransferRule(true));
  TSoapMessage message;
  auto service = CoZ5DataService::Create(message, channel);
  std::string events;
  EXPECT_EQ(service->GetEvents("any", events), srUnexpected);
  EXPECT_EQ(service->PutEvents("any", ""), srNotConnected);
  try {
    service->Logout("any");
    FAIL() << "no error";
  } catch (const EZ5TransportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("HTTP status 503"));
  }
}

// --stall holds GetEvents without an answer. After 500 ms the caller is still blocked. Stop still
// returns 0, and only then does the caller get a transport error.
TEST(DataServiceTool, AStalledCallWaitsUntilTheServiceStopsAndDoesNotHoldUpTheStop) {
  DataServiceProcess server({"--stall", "GetEvents"});
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    THTTPClientChannel channel(kShipped.ChannelKey);
    channel.SetTargetURL(server.Url(), platform::TTransferRule(true));
    TSoapMessage message;
    std::string events;
    EXPECT_THROW(CoZ5DataService::Create(message, channel)->GetEvents("any", events), EZ5TransportError);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(returned);
  EXPECT_EQ(server.Stop(), 0);
  caller.join();
  EXPECT_TRUE(returned);
}

// With --reset-upload-after 1, the first Upload is answered. The second Upload's answer is cut
// off, yet its block is still written, so the file holds 4096 + 100 bytes.
TEST(DataServiceTool, AnUploadAnswerCutOffAfterTheFirstNStillStoresTheBlock) {
  DataServiceProcess server({"--reset-upload-after", "1"});
  THTTPClientChannel channel(kShipped.ChannelKey);
  channel.SetTargetURL(server.Url(), platform::TTransferRule(true));
  TSoapMessage message;
  auto service = CoZ5DataService::Create(message, channel);
  auto info = NewServiceMessage(msDataClient, kShipped.MessageToken);
  info->Client()->SetLogin("masterclient");
  info->Client()->SetPass("tulip7box");
  info->Client()->SetClientID("P1");
  std::string answer;
  ASSERT_EQ(service->Login(info->XML(), answer), srOk);
  // The session GUID is read from the Login answer after decoding it with the message token.
  const std::string session = LoadServiceMessage(answer, kShipped.MessageToken)->Client()->GUID();

  const std::string block(4096, 'a'), last(100, 'b');
  EXPECT_EQ(service->Upload(session, "R1.ZIP", 0, 4096, block), srOk);
  try {
    // Offset 4096 with a block size of 4096 but only 100 bytes: a short last block.
    service->Upload(session, "R1.ZIP", 4096, 4096, last);
    FAIL() << "no error";
  } catch (const EZ5TransportError& e) {
    EXPECT_THAT(e.what(), HasSubstr("No answer from"));
  }
  EXPECT_EQ(testing::ReadWholeFile(server.Store() + "/uploads/P1/R1.ZIP"), block + last);
  // Every Upload after the first N is cut off, on a new connection too.
  EXPECT_THROW(service->Upload(session, "R1.ZIP", 0, 4096, block), EZ5TransportError);
  // Logout is not affected by the upload cut-off.
  EXPECT_EQ(service->Logout(session), srOk);
}

TEST(DataServiceTool, StopsCleanlyOnSigterm) {
  DataServiceProcess server;
  EXPECT_EQ(LoginAs(server.Url(), "masterclient", "tulip7box"), srOk);
  // A zero exit status from Stop after serving a login means the process shut down normally.
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace z5
