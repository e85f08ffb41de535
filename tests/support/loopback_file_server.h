#pragma once

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace z5::testing {

// A real HTTP server on a free loopback port that serves what the test puts on it, for downloads:
// bodies held in memory, files streamed from disk, and bodies sent slowly enough that a download
// can be watched or cancelled midway. Paths not put on it answer 404. Content may be added while
// the server runs; it stops (and its thread is joined) when the object goes.
//
//   LoopbackFileServer server;
//   server.Serve("/app", bytes);                                   // at once
//   server.ServeSlowly("/slow", bytes, 4096, std::chrono::milliseconds(20));
//   DownloadSomething(server.Url("/app"));
class LoopbackFileServer {
 public:
  LoopbackFileServer() {
    server_.Get(
        ".*", [this](const httplib::Request& request, httplib::Response& response) { Answer(request.path, response); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost, and the loop would never end.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackFileServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  LoopbackFileServer(const LoopbackFileServer&) = delete;
  LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

  void Serve(const std::string& path, std::string body) { Put(path, {std::move(body), {}, 0, {}}); }
  // The body in pieces of `chunk` bytes with `pause` after each; the length is announced up front.
  void ServeSlowly(const std::string& path, std::string body, std::size_t chunk, std::chrono::milliseconds pause) {
    Put(path, {std::move(body), {}, chunk, pause});
  }
  // The file's bytes, read from disk as they are sent.
  void ServeFile(const std::string& path, const std::string& fileName) { Put(path, {{}, fileName, 0, {}}); }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // How many requests have been answered (404s included).
  int Requests() const { return requests_; }

 private:
  struct Content {
    std::string body;
    std::string fileName;
    std::size_t chunk;
    std::chrono::milliseconds pause;
  };

  void Put(const std::string& path, Content content) {
    const std::lock_guard lock(mutex_);
    contents_[path] = std::make_shared<const Content>(std::move(content));
  }

  void Answer(const std::string& path, httplib::Response& response) {
    ++requests_;
    std::shared_ptr<const Content> content;
    {
      const std::lock_guard lock(mutex_);
      const auto it = contents_.find(path);
      if (it != contents_.end()) content = it->second;
    }
    if (!content) {
      response.status = 404;
      response.set_content("not here", "text/plain");
    } else if (!content->fileName.empty()) {
      ServeFromDisk(content->fileName, response);
    } else if (content->chunk == 0) {
      response.set_content(content->body, "application/octet-stream");
    } else {
      response.set_content_provider(content->body.size(), "application/octet-stream",
                                    [this, content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      if (stopping_) return false;
                                      if (!sink.write(content->body.data() + offset, std::min(length, content->chunk)))
                                        return false;
                                      Pause(content->pause);
                                      return !stopping_;
                                    });
    }
  }

  // Sleeps in short steps, so that stopping the server never waits for a long pause.
  void Pause(std::chrono::milliseconds pause) const {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(5)));
    }
  }

  void ServeFromDisk(const std::string& fileName, httplib::Response& response) {
    std::shared_ptr<std::FILE> file(std::fopen(fileName.c_str(), "rb"), [](std::FILE* f) {
      if (f != nullptr) std::fclose(f);
    });
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
      response.status = 404;
      return;
    }
    const auto size = static_cast<std::size_t>(std::ftell(file.get()));
    response.set_content_provider(size, "application/octet-stream",
                                  [file, buffer = std::make_shared<std::string>(1u << 20, '\0')](
                                      std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    const ssize_t n =
                                        pread(fileno(file.get()), buffer->data(), std::min(length, buffer->size()),
                                              static_cast<off_t>(offset));
                                    return n > 0 && sink.write(buffer->data(), static_cast<std::size_t>(n));
                                  });
  }

  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Content>> contents_;
};

}  // namespace z5::testing
