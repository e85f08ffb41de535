#include "tools/dataservice/http_front.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "client/service/channel_errors.h"
#include "tools/dataservice/bare_file_name.h"
#include "tools/dataservice/server_log.h"
#include "tools/dataservice/tls_server.h"
#include "tools/dataservice/worker_pool.h"

namespace z5::dataservice {
namespace {

// A request body can hold at most this much; its message may inflate to the envelope's own limit.
constexpr std::size_t kMaxRequestBody = 16u << 20;
// Connections waiting to be accepted; many practices may connect in the same instant.
constexpr int kListenBacklog = 1024;
// A connection that stays idle this long is closed and gives its worker back; the client opens a
// new one when it next calls.
constexpr int kKeepAliveSeconds = 10;

void Answer(httplib::Response& res, int status, std::string body = {}) {
  res.status = status;
  res.set_content(std::move(body), "application/octet-stream");
}

// Sends the headers and half of `body`, then closes the connection: an answer cut off midway.
void AnswerCutOff(httplib::Response& res, std::string body) {
  auto whole = std::make_shared<const std::string>(std::move(body));
  res.status = 200;
  res.set_content_provider(whole->size(), "application/octet-stream",
                           [whole](std::size_t, std::size_t, httplib::DataSink& sink) {
                             sink.write(whole->data(), whole->size() / 2);
                             return false;
                           });
}

// Holds stalled requests until the server stops, so that stopping never waits for them.
class TStallGate {
 public:
  void Hold() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace

int Serve(TDataServiceHandler& handler, const TServeOptions& options) {
  const bool tls = !options.tlsCertificate.empty();
  const std::unique_ptr<httplib::Server> owned =
      tls ? NewTlsServer(options.tlsCertificate, options.tlsKey)
          : std::make_unique<httplib::Server>();
  httplib::Server& server = *owned;

  // SIGTERM and SIGINT are taken by one thread that stops the server; every other thread (the
  // server's pool included, which inherits this mask) keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  server.set_payload_max_length(kMaxRequestBody);
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  const auto workers = static_cast<std::size_t>(options.workers);
  server.new_task_queue = [workers] { return new TWorkerPool(workers); };
  // Also notes the listening socket. SO_REUSEADDR, not the library's SO_REUSEPORT, which would let a
  // second server bind the same port and take a share of its connections.
  int listening = -1;
  server.set_socket_options([&listening](int fd) {
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = fd;
  });
  // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
  server.set_tcp_nodelay(true);

  TStallGate stallGate;
  std::atomic<int> uploads{0};
  // A message that inflates one byte past the limit; zlib packs it into some 64 KiB.
  const std::string inflateBomb =
      options.inflateBomb.empty()
          ? std::string()
          : SealEnvelope(std::string(kMaxInflatedMessageSize + 1, '<'), options.key);

  server.Post(kServicePath, [&](const httplib::Request& req, httplib::Response& res) {
    std::string plain;
    try {
      plain = OpenEnvelope(req.body, options.key);
    } catch (const std::exception& e) {
      LogLine("Rejected a request from " + req.remote_addr + ": " + e.what());
      Answer(res, 400);
      return;
    }
    TSoapMessage request;
    std::string operation;
    std::string reply;
    try {
      request.ReadFromStream(plain);
      operation = TDataServiceHandler::OperationOf(request);
      if (operation.empty()) {
        throw EZ5SoapError("Unknown operation " + request.MessageName());
      }
    } catch (const std::exception& e) {
      LogLine("Rejected a request from " + req.remote_addr + ": " + e.what());
      Answer(res, 200,
             SealEnvelope(TSoapMessage::FaultMessage("SOAP-ENV:Client", e.what()), options.key));
      return;
    }
    if (const auto status = options.httpError.find(operation); status != options.httpError.end()) {
      Answer(res, status->second);
      return;
    }
    if (const auto fail = options.fail.find(operation);
        fail != options.fail.end() && fail->second == kFailGarbage) {
      Answer(res, 200, "This is not an envelope.");
      return;
    }
    if (options.stall.count(operation) != 0) {
      LogLine("Stalling " + operation + " from " + req.remote_addr);
      stallGate.Hold();
      Answer(res, 503);
      return;
    }
    if (options.inflateBomb.count(operation) != 0) {
      Answer(res, 200, inflateBomb);
      return;
    }
    std::string answer = SealEnvelope(handler.Handle(operation, request), options.key);
    if (operation == "Upload" && options.resetUploadAfter >= 0 &&
        uploads.fetch_add(1) >= options.resetUploadAfter) {
      LogLine("Cutting off the answer to an Upload from " + req.remote_addr);
      AnswerCutOff(res, std::move(answer));
      return;
    }
    Answer(res, 200, std::move(answer));
  });
  server.Post(kDiscardPath, [](const httplib::Request&, httplib::Response& res) {
    Answer(res, 200);
  });
  if (!options.filesFolder.empty()) {
    server.Get(std::string(kFilesPath) + "(.+)", [&](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      const std::filesystem::path file = std::filesystem::path(options.filesFolder) / name;
      std::error_code error;
      std::ifstream in;
      if (IsBareFileName(name) && std::filesystem::is_regular_file(file, error)) in.open(file, std::ios::binary);
      if (!in.is_open()) {
        Answer(res, 404);
        return;
      }
      std::ostringstream content;
      content << in.rdbuf();
      Answer(res, 200, std::move(content).str());
    });
  }

  const int port = options.port == 0 ? server.bind_to_any_port(options.listen)
                                     : (server.bind_to_port(options.listen, options.port)
                                            ? options.port
                                            : -1);
  if (port <= 0) {
    LogLine("Cannot listen on " + options.listen + " port " + std::to_string(options.port));
    return 1;
  }
  // The library listens with a backlog of 5; a second listen() raises it.
  if (listening >= 0) ::listen(listening, kListenBacklog);
  const std::string host =
      options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
  std::printf("%s://%s:%d%s\n", tls ? "https" : "http", host.c_str(), port, kServicePath);
  std::fflush(stdout);

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopped = true;
    stallGate.Open();
    server.stop();
  });
  const bool served = server.listen_after_bind();
  if (!stopped) pthread_kill(stopper.native_handle(), SIGTERM);  // the server ended on its own
  stopper.join();
  return served || stopped ? 0 : 1;
}

}  // namespace z5::dataservice
