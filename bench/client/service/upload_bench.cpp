// Upload calls of 4096 bytes over one kept-open connection, beside plain HTTP POSTs of the same
// size to the same server: what the envelope, SOAP and the service's work cost per block.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>

#include "client/service/channel_envelope.h"
#include "client/service/deployment_settings.h"
#include "client/service/http_client_channel.h"
#include "client/service/service_message.h"
#include "client/service/z5_data_service.h"
#include "tests/support/dataservice_process.h"

namespace {

using namespace z5;

constexpr int kBlock = 4096;

testing::DataServiceProcess& Server() {
  static testing::DataServiceProcess server;
  return server;
}

std::string Block() {
  std::string block(kBlock, '\0');
  for (int i = 0; i < kBlock; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(i * 37);
  return block;
}

// What a result archive's blocks look like: bytes that do not compress.
std::string ArchiveBlock() {
  std::string block(kBlock, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return block;
}

void UploadCalls(benchmark::State& state, const std::string& block) {
  const TDeploymentSettings shipped;
  THTTPClientChannel channel(shipped.ChannelKey);
  channel.SetTargetURL(Server().Url(), platform::TTransferRule(true));
  TSoapMessage message;
  auto service = CoZ5DataService::Create(message, channel);

  auto info = NewServiceMessage(msDataClient, shipped.MessageToken);
  info->Client()->SetLogin("masterclient");
  info->Client()->SetPass(shipped.ServicePasswordDefault);
  info->Client()->SetClientID("BENCH");
  std::string answer;
  if (service->Login(info->XML(), answer) != srOk) {
    state.SkipWithError("login failed");
    return;
  }
  const std::string session = LoadServiceMessage(answer, shipped.MessageToken)->Client()->GUID();

  int offset = 0;
  for (auto _ : state) {
    if (service->Upload(session, "bench.bin", offset, kBlock, block) != srOk) {
      state.SkipWithError("upload failed");
      break;
    }
    offset = offset >= 255 * kBlock ? 0 : offset + kBlock;  // keeps the file at 1 MiB at most
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kBlock);
  state.counters["connections"] = static_cast<double>(channel.ConnectionsOpened());
}
void BM_UploadCall(benchmark::State& state) { UploadCalls(state, Block()); }
BENCHMARK(BM_UploadCall)->UseRealTime();

void BM_UploadCallArchiveBytes(benchmark::State& state) { UploadCalls(state, ArchiveBlock()); }
BENCHMARK(BM_UploadCallArchiveBytes)->UseRealTime();

// The smallest exchange: an envelope each way and a session lookup, nothing written.
void BM_LogoutCall(benchmark::State& state) {
  const TDeploymentSettings shipped;
  THTTPClientChannel channel(shipped.ChannelKey);
  channel.SetTargetURL(Server().Url(), platform::TTransferRule(true));
  TSoapMessage message;
  auto service = CoZ5DataService::Create(message, channel);
  for (auto _ : state) {
    if (service->Logout("{00000000-0000-0000-0000-000000000000}") != srNotConnected) {
      state.SkipWithError("unexpected result");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogoutCall)->UseRealTime();

void BM_PlainHttpPost(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  const std::string url = Server().Origin() + "/discard";
  const std::string block = Block();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, block.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(block.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t count, void*) { return size * count; });
  for (auto _ : state) {
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("POST failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kBlock);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_PlainHttpPost)->UseRealTime();

// The work of one Upload call without the network: the client writes its request and seals it,
// the service opens it, reads it and answers, the client opens and reads the answer.
std::string UploadRequest(const std::string& block) {
  TSoapMessage request;
  request.InitializeRequest(kZ5DataServiceLibraryName, kZ5DataServiceName, "Upload");
  request.WriteString("Client", "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}");
  request.WriteString("FileID", "bench.bin");
  request.WriteInteger("StartByte", 0);
  request.WriteInteger("BlockSize", kBlock);
  request.WriteBinary("Buffer", block);
  return request.WriteToStream();
}

std::string UploadResponse() {
  TSoapMessage response;
  response.InitializeResponse(kZ5DataServiceLibraryName, kZ5DataServiceName, "Upload");
  response.WriteString("Result", "srOk");
  return response.WriteToStream();
}

// Envelope only (zlib and Blowfish both ways, both ends): the format's own cost of a call.
void BM_UploadEnvelopes(benchmark::State& state) {
  const TChannelKey key = ParseChannelKey(TDeploymentSettings{}.ChannelKey);
  const std::string request = UploadRequest(Block());
  const std::string response = UploadResponse();
  for (auto _ : state) {
    benchmark::DoNotOptimize(OpenEnvelope(SealEnvelope(request, key), key));
    benchmark::DoNotOptimize(OpenEnvelope(SealEnvelope(response, key), key));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UploadEnvelopes);

// SOAP and Base64 only, both ends.
void BM_UploadSoap(benchmark::State& state) {
  const std::string block = Block();
  TSoapMessage reader;
  for (auto _ : state) {
    reader.ReadFromStream(UploadRequest(block));
    benchmark::DoNotOptimize(reader.ReadBinary("Buffer"));
    reader.ReadFromStream(UploadResponse());
    benchmark::DoNotOptimize(reader.ReadString("Result"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UploadSoap);

}  // namespace
