/*
 * Each accepted connection gets four threads: two Pump threads block in recv, one per socket, and
 * stamp what they read into the queue for the other side, and two delivery threads wait on the
 * link's condition variable and write each piece once its due time has passed. The acceptor polls
 * the listener with a 100 ms timeout so that it sees stopping_ between connections. A link's mutex
 * guards its queues and flags, and mutex_ guards links_ and threads_. The destructor stops the
 * acceptor first, so no link is added while the others are being closed.
 */
#include "bench/client/service/delay_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <stdexcept>

namespace z5::bench {
namespace {

using Clock = std::chrono::steady_clock;

int LoopbackSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("relay: no socket");
  const int one = 1;
  // Nagle's algorithm is switched off so small writes leave at once, and the only delay is the one
  // the relay adds.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // With MSG_NOSIGNAL, a write to a closed peer fails with an error instead of raising SIGPIPE.
    // A partial send moves on by the bytes it took, and a return of 0 or an error gives false.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// One relayed connection: the two sockets and, per direction, the bytes on their way.
struct TDelayRelay::Link {
  struct Piece {
    Clock::time_point due;
    std::string bytes;  // empty: the sender closed its side
  };
  int id = 0;
  int client = -1, server = -1;
  // Accept time. A client piece is never due before this point plus one and a half round trips.
  Clock::time_point opened;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Piece> toServer, toClient;
  bool closed = false;
  bool serverSpokeLast = true;  // a new connection: the client's first words start a round trip
  // Only the client's first read is checked for a ClientHello, and only when that read holds at
  // least six bytes.
  bool firstBytes = true;
  // Runs when the last owner lets go. links_ and the four threads each hold a reference, so the
  // sockets stay open until all of them are done, or until the link is dropped after a failed
  // upstream connect.
  ~Link() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
};

TDelayRelay::TDelayRelay(int upstreamPort, std::chrono::microseconds roundTrip, Tap clientBytes)
    : upstreamPort_(upstreamPort), roundTrip_(roundTrip), tap_(std::move(clientBytes)) {
  listener_ = LoopbackSocket();
  // Port 0 has the kernel pick a free port, which getsockname then reads back into port_.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener_);
    throw std::runtime_error("relay: cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TDelayRelay::~TDelayRelay() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& link : links_) {
      std::lock_guard linkLock(link->mutex);
      link->closed = true;
      link->changed.notify_all();
      // shutdown, not close, wakes the Pump threads blocked in recv. The descriptors stay valid
      // until the links are destroyed after the joins.
      shutdown(link->client, SHUT_RDWR);
      shutdown(link->server, SHUT_RDWR);
    }
  }
  for (auto& thread : threads_) thread.join();
  close(listener_);
}

// These are three separate atomic stores, so a count made on an active connection can land between
// them.
void TDelayRelay::ResetCounts() {
  connections_ = 0;
  handshakes_ = 0;
  roundTrips_ = 0;
}

void TDelayRelay::Accept() {
  int next = 0;
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    auto link = std::make_shared<Link>();
    link->id = ++next;
    link->client = client;
    link->opened = Clock::now();
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    link->server = LoopbackSocket();
    const sockaddr_in upstream = Loopback(upstreamPort_);
    // On a failed upstream connect the link is dropped before it is stored, and ~Link closes both
    // sockets, so the client sees its connection end.
    if (connect(link->server, reinterpret_cast<const sockaddr*>(&upstream), sizeof upstream) != 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    links_.push_back(link);
    // Per direction: one thread reads and stamps, the other delivers when due.
    for (const bool fromClient : {true, false}) threads_.emplace_back([this, link, fromClient] { Pump(link, fromClient); });
    for (const bool toServer : {true, false}) {
      threads_.emplace_back([link, toServer] {
        auto& queue = toServer ? link->toServer : link->toClient;
        const int target = toServer ? link->server : link->client;
        std::unique_lock lock(link->mutex);
        for (;;) {
          // Pieces still queued when closed is set are delivered anyway. The thread ends only when
          // the queue is empty as well.
          link->changed.wait(lock, [&] { return link->closed || !queue.empty(); });
          if (queue.empty()) return;
          // Due times never decrease within a queue, so checking the front is enough to keep
          // order. wait_until also returns on a notify, and the loop then checks again.
          const auto due = queue.front().due;
          if (Clock::now() < due) {
            link->changed.wait_until(lock, due);
            continue;
          }
          Link::Piece piece = std::move(queue.front());
          queue.pop_front();
          // The lock is released during the write so that Pump can keep queuing while a slow peer
          // takes the bytes.
          lock.unlock();
          // An empty piece is the sender's end of stream and is passed on as a half close. A
          // failed write also shuts down the target's write side.
          const bool ok = !piece.bytes.empty() && WriteAll(target, piece.bytes.data(), piece.bytes.size());
          if (!ok) shutdown(target, SHUT_WR);
          lock.lock();
        }
      });
    }
  }
}

void TDelayRelay::Pump(std::shared_ptr<Link> link, bool fromClient) {
  const int source = fromClient ? link->client : link->server;
  const auto half = roundTrip_ / 2;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(source, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // The tap below runs with this lock held, so a slow tap holds back delivery on this
    // connection.
    std::lock_guard lock(link->mutex);
    if (link->closed) return;
    auto now = Clock::now();
    if (fromClient && n > 0) {
      if (link->firstBytes && n >= 6 && buffer[0] == 0x16 && buffer[5] == 0x01) ++handshakes_;
      link->firstBytes = false;
      // Example: request, answer, second request counts two round trips. Two client reads in a row
      // with no answer between them count one.
      if (link->serverSpokeLast) ++roundTrips_;
      link->serverSpokeLast = false;
      if (tap_) tap_(link->id, buffer, static_cast<std::size_t>(n));
      // The client could not have sent before its connection was set up, a round trip after the SYN.
      now = std::max(now, link->opened + roundTrip_);
    } else if (n > 0) {
      link->serverSpokeLast = true;
    }
    auto& queue = fromClient ? link->toServer : link->toClient;
    // Example at a 20 ms round trip: a client read 1 ms after accept is stamped accept+20 ms and
    // falls due at accept+30 ms, and a server read at time t falls due at t+10 ms. A read of zero
    // or an error queues an empty piece and ends this thread.
    queue.push_back({now + half, n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string()});
    link->changed.notify_all();
    if (n <= 0) return;
  }
}

}  // namespace z5::bench
