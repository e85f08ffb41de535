#pragma once
// A TCP relay on loopback that makes a long link out of a short one: every byte it passes on, in
// either direction, arrives half a round trip after it was sent, and a new connection carries its
// first bytes only a whole round trip after it was accepted (the TCP handshake a real link would
// take). Order and content are kept. It counts what a benchmark reports: connections, TLS
// handshakes (ClientHello records at the start of a connection) and round trips (the turns in which
// the client speaks again after the server has answered).
//
// Threads: one acceptor, and per connection one thread each way; all stop when the object goes.
// The counters may be read and reset from any thread.
//
//   TDelayRelay relay(server.Port(), std::chrono::milliseconds(20));  // 20 ms round trip
//   channel.SetTargetURL("http://127.0.0.1:" + std::to_string(relay.Port()) + "/z5/...");
//   ... relay.Connections(), relay.TlsHandshakes(), relay.RoundTrips()

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace z5::bench {

class TDelayRelay {
 public:
  // Bytes the client sent, as they pass (on the relay's thread, in order, per connection).
  using Tap = std::function<void(int connection, const char* data, std::size_t size)>;

  TDelayRelay(int upstreamPort, std::chrono::microseconds roundTrip, Tap clientBytes = {});
  ~TDelayRelay();
  TDelayRelay(const TDelayRelay&) = delete;
  TDelayRelay& operator=(const TDelayRelay&) = delete;

  int Port() const { return port_; }
  long Connections() const { return connections_; }
  long TlsHandshakes() const { return handshakes_; }
  long RoundTrips() const { return roundTrips_; }
  void ResetCounts();

 private:
  struct Link;
  void Accept();
  void Pump(std::shared_ptr<Link> link, bool fromClient);

  int upstreamPort_;
  std::chrono::microseconds roundTrip_;
  Tap tap_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long> connections_{0}, handshakes_{0}, roundTrips_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<Link>> links_;
  std::thread acceptor_;
};

}  // namespace z5::bench
