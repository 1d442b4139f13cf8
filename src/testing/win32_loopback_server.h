// For the Windows platform tests: a scripted HTTP/1.1 server on 127.0.0.1
// (or ::1) that lives inside the test process (Wine cannot start the Python test
// servers). Each accepted connection is served on its own thread; the test's
// handler answers every request read from it however the test needs, down
// to the bytes on the wire.
#ifndef KIRO_TESTING_WIN32_LOOPBACK_SERVER_H_
#define KIRO_TESTING_WIN32_LOOPBACK_SERVER_H_

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/text.h"
#include "platform/http_transport.h"

namespace kiro::platform::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as on the request line: a path, or a whole URL for a proxy
  std::vector<HttpHeader> headers;
  std::string body;
  int connection = 0;  // 1 for the first connection accepted

  // First value of the named header, letter case ignored; "" when absent.
  std::string Header(std::string_view name) const {
    for (const HttpHeader& h : headers) {
      if (EqualsIgnoreAsciiCase(h.name, name)) return h.value;
    }
    return "";
  }
};

// One accepted connection, as the handler sees it.
class Connection {
 public:
  Connection(SOCKET s, const std::atomic<bool>* stopping) : s_(s), stopping_(stopping) {}

  // Writes all of `bytes`; false once the peer is gone.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = send(s_, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // A complete answer with a Content-Length.
  bool Answer(int status, std::string_view reason, const std::vector<HttpHeader>& headers,
              std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const HttpHeader& h : headers) head += h.name + ": " + h.value + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return Send(head) && Send(body);
  }

  // Ends the connection with a TCP reset instead of an orderly close.
  void Reset() {
    linger l{1, 0};
    setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    shutdown(s_, SD_RECEIVE);
  }

  // Waits until the peer closes the connection or the server stops, or
  // `limit_ms` at most.
  void WaitForPeerClose(int limit_ms) {
    for (int waited = 0; waited < limit_ms && !*stopping_; waited += 100) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(s_, &readable);
      timeval wait{0, 100'000};
      const int ready = select(0, &readable, nullptr, nullptr, &wait);
      char c;
      if (ready < 0 || (ready > 0 && recv(s_, &c, 1, 0) <= 0)) return;
    }
  }

 private:
  SOCKET s_;
  const std::atomic<bool>* stopping_;
};

class LoopbackServer {
 public:
  // Answers one request. Returns true to read the next request from the same
  // connection, false to close it.
  using Handler = std::function<bool(Connection&, const ReceivedRequest&)>;

  // Listens on ::1 when `ipv6`, else on 127.0.0.1.
  explicit LoopbackServer(Handler handler, bool ipv6 = false)
      : handler_(std::move(handler)), ipv6_(ipv6) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    listener_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage addr{};
    int len = 0;
    if (ipv6) {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      len = sizeof in6;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(addr);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof in;
    }
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                       : reinterpret_cast<sockaddr_in&>(addr).sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Stops accepting, cuts every open connection and waits for the threads.
  ~LoopbackServer() {
    stopping_ = true;
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    // Joined outside the lock: a worker may still take it to record a request.
    std::vector<std::thread> workers;
    {
      const MutexLock lock(mu_);
      workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
    if (started_) WSACleanup();
  }

  // 0 when the server could not start.
  int port() const { return port_; }
  std::string Url(std::string_view path) const {
    return std::string(ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_) +
           std::string(path);
  }

  std::vector<ReceivedRequest> Requests() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return requests_;
  }

 private:
  void Accept() EXCLUDES(mu_) {
    for (int id = 1;; ++id) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      const MutexLock lock(mu_);
      workers_.emplace_back([this, s, id] { Serve(s, id); });
    }
  }

  void Serve(SOCKET s, int id) EXCLUDES(mu_) {
    Connection conn(s, &stopping_);
    std::string buffer;
    for (;;) {
      ReceivedRequest request;
      if (!ReadRequest(s, &buffer, &request)) break;
      request.connection = id;
      {
        const MutexLock lock(mu_);
        requests_.push_back(request);
      }
      if (!handler_(conn, request)) break;
    }
    closesocket(s);
  }

  // Waits for bytes in short slices, so that the destructor's stop flag
  // ends a wait that the peer never ends; 20 s at most in all.
  bool ReadMore(SOCKET s, std::string* buffer) {
    for (int slice = 0;; ++slice) {
      if (stopping_ || slice == 200) return false;
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(s, &readable);
      timeval wait{0, 100'000};
      const int ready = select(0, &readable, nullptr, nullptr, &wait);
      if (ready < 0) return false;
      if (ready > 0) break;
    }
    char chunk[4096];
    const int n = recv(s, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer->append(chunk, static_cast<size_t>(n));
    return true;
  }

  bool ReadRequest(SOCKET s, std::string* buffer, ReceivedRequest* out) {
    size_t end;
    while ((end = buffer->find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(s, buffer)) return false;
    }
    const std::string head = buffer->substr(0, end);
    buffer->erase(0, end + 4);
    const std::vector<std::string> lines = Split(head, '\n');
    const std::string line = lines[0].substr(0, lines[0].find('\r'));
    out->method = line.substr(0, line.find(' '));
    const size_t target_at = line.find(' ') + 1;
    out->target = line.substr(target_at, line.rfind(' ') - target_at);
    size_t length = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string l = lines[i];
      if (!l.empty() && l.back() == '\r') l.pop_back();
      const size_t colon = l.find(':');
      std::string value = colon == std::string::npos ? "" : l.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      out->headers.push_back({l.substr(0, colon), value});
    }
    if (const std::string cl = out->Header("Content-Length"); !cl.empty()) length = std::stoul(cl);
    while (buffer->size() < length) {
      if (!ReadMore(s, buffer)) return false;
    }
    out->body = buffer->substr(0, length);
    buffer->erase(0, length);
    return true;
  }

  Handler handler_;
  const bool ipv6_;
  bool started_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread acceptor_;
  Mutex mu_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_ GUARDED_BY(mu_);
  std::vector<ReceivedRequest> requests_ GUARDED_BY(mu_);
};

}  // namespace kiro::platform::testing

#endif  // KIRO_TESTING_WIN32_LOOPBACK_SERVER_H_
