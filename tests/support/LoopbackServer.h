// LoopbackServer: a cpp-httplib server on an ephemeral loopback port for tests;
// register handlers on server(), it stops when the object goes away.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace norva::test {

class LoopbackServer {
 public:
  LoopbackServer() {
    server_.warmUp();
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  // The library sets up its request parser's tables on the first request it reads.
  // It is built without ThreadSanitizer, which then cannot see that set-up finish, so two
  // worker threads reading their first requests at once look like a race in the sanitizer
  // lane. One request read here, before any server thread exists, sets them up first.
  class Server : public httplib::Server {
   public:
    void warmUp() {
      RequestText request;
      bool closed = false;
      process_request(request, true, closed, [](httplib::Request&) {});
    }

   private:
    struct RequestText : httplib::Stream {
      std::string text = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      std::size_t at = 0;
      bool is_readable() const override { return at < text.size(); }
      bool is_writable() const override { return true; }
      ssize_t read(char* ptr, size_t size) override {
        size_t n = std::min(size, text.size() - at);
        text.copy(ptr, n, at);
        at += n;
        return static_cast<ssize_t>(n);
      }
      ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
      void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
      }
      void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
      }
      socket_t socket() const override { return INVALID_SOCKET; }
    };
  };

  Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace norva::test
