// HttpServer: a small threaded HTTP/1.1 server for the dev server. It listens on
// one plain and (optionally) one TLS port, reads requests with RequestParser and
// hands each to one handler. It also acts as a forward proxy for the hosts it
// serves: absolute-form requests reach the handler like any other, and CONNECT
// opens a tunnel that it answers itself (TLS or plain, as the tunnel policy says),
// so browsers and libcurl can reach the shop's host names on loopback without
// touching system files. Nothing is ever forwarded beyond this process.
//
// Owned by DevServer. start() and stop() from one controlling thread; the handler
// runs on connection threads, several at once.
#pragma once

#include "base/Log.h"
#include "base/Mutex.h"
#include "devserver/HttpMessage.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace norva::devserver {

class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  enum class Tunnel { Refuse, Plain, Tls };
  // Decides what a CONNECT request may reach.
  using TunnelPolicy = std::function<Tunnel(const Request&)>;

  struct Options {
    std::string address = "127.0.0.1";
    uint16_t httpPort = 0;               // 0 = any free port
    std::optional<uint16_t> httpsPort;   // none = no TLS listener
    std::shared_ptr<SSL_CTX> tls;        // needed for httpsPort and TLS tunnels
    size_t maxConnections = 256;
    std::chrono::seconds idleTimeout{60};
    RequestParser::Limits limits;
  };

  HttpServer(Options options, Handler handler, TunnelPolicy tunnels, Log& log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts accepting; false with a reason when a port cannot be bound.
  [[nodiscard]] bool start(std::string* error);
  // Closes the listeners and every connection, ends pending delays, joins all
  // threads. Safe to call twice.
  void stop();

  uint16_t httpPort() const { return httpPort_; }
  uint16_t httpsPort() const { return httpsPort_; }

 private:
  struct Listener {
    int fd = -1;
    bool tls = false;
    std::thread thread;
  };

  bool listenOn(uint16_t port, bool tls, uint16_t& bound, std::string* error);
  void acceptLoop(Listener& listener);
  void serve(int fd, bool tls, std::string peer, uint64_t id);
  void reapFinished();
  // Sleeps up to `delay`; false when the server is stopping.
  bool pause(std::chrono::milliseconds delay);
  void logLine(const Request& request, int status, size_t bytes, std::chrono::steady_clock::time_point began,
               const std::string& note);

  Options options_;
  Handler handler_;
  TunnelPolicy tunnels_;
  Log& log_;
  uint16_t httpPort_ = 0;
  uint16_t httpsPort_ = 0;
  int wakeFd_ = -1;
  std::vector<std::unique_ptr<Listener>> listeners_;

  Mutex mu_;
  std::condition_variable_any stopCv_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  uint64_t nextId_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, std::thread> connections_ GUARDED_BY(mu_);
  std::vector<uint64_t> finished_ GUARDED_BY(mu_);
  std::set<int> openFds_ GUARDED_BY(mu_);
};

}  // namespace norva::devserver
