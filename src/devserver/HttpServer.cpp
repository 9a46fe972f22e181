/*
 * Serves HTTP and HTTPS for the dev server with one thread per connection. start opens a listening
 * socket per port and gives each an accept thread, which polls the listener and a shared eventfd
 * and starts a serve thread for each accepted socket. serve reads requests with RequestParser over
 * a plain or TLS stream, turns a CONNECT into a tunnel served by the same loop, calls the handler,
 * acts on a response's delay and drop flags and writes the answer. connections_, openFds_ and
 * finished_ are shared under mu_: a serve thread posts its id to finished_ when done, and the
 * accept loops join those threads. stop wakes and joins the accept threads, shuts down open
 * sockets, wakes paused connections and joins them all.
 */
#include "devserver/HttpServer.h"

#include "base/Strings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace norva::devserver {
namespace {

// One connection's byte stream, plain or TLS over the same socket.
class Stream {
 public:
  virtual ~Stream() = default;
  // Bytes read; 0 when the peer closed, -1 on error or time-out.
  virtual long read(char* buffer, size_t size) = 0;
  virtual bool writeAll(std::string_view data) = 0;
};

class PlainStream final : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  // recv is retried when a signal interrupts it. With SO_RCVTIMEO set in serve, a time-out returns
  // -1 and ends the connection.
  long read(char* buffer, size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }
  // Loops over partial sends. MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE.
  bool writeAll(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

class TlsStream final : public Stream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  // Sends close_notify and frees the session. The socket itself is closed by serve.
  ~TlsStream() override {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  long read(char* buffer, size_t size) override {
    // The 1 MiB cap keeps the length within int for OpenSSL.
    int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    if (n > 0) return n;
    // A clean TLS close maps to 0 and every other failure to -1, as Stream requires.
    return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool writeAll(std::string_view data) override {
    while (!data.empty()) {
      int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  SSL* ssl_;
};

// The handshake blocks on the socket under the time-outs set by serve. On failure the result is
// null, serve's loop never runs, and the connection closes.
std::unique_ptr<Stream> acceptTls(SSL_CTX* ctx, int fd) {
  if (!ctx) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    return nullptr;
  }
  return std::make_unique<TlsStream>(ssl);
}

std::string peerName(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, host, sizeof host);
  else if (addr.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, host, sizeof host);
  // An unknown address family leaves the name empty.
  return host;
}

// HTTP/1.0 stays open only when the client asks for keep-alive. HTTP/1.1 stays open unless "close"
// appears anywhere in the header.
bool wantsKeepAlive(const Request& r) {
  auto connection = r.header("Connection");
  std::string value = connection ? asciiLower(*connection) : "";
  if (r.version == "HTTP/1.0") return value.find("keep-alive") != std::string::npos;
  return value.find("close") == std::string::npos;
}

}  // namespace

HttpServer::HttpServer(Options options, Handler handler, TunnelPolicy tunnels, Log& log)
    : options_(std::move(options)), handler_(std::move(handler)), tunnels_(std::move(tunnels)), log_(log) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::listenOn(uint16_t port, bool tls, uint16_t& bound, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Only numeric addresses and ports are accepted, and only the first result is used. Port 0 lets
  // the kernel choose, and getsockname reports the port it picked in `bound`.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(options_.address.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    if (error) *error = "not a numeric address: " + options_.address;
    return false;
  }
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
  int one = 1;
  // SO_REUSEADDR lets a restarted server bind again while old connections linger.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
  freeaddrinfo(found);
  if (!ok) {
    if (error) *error = "cannot listen on " + options_.address + ":" + service + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(addr).sin_port);
  auto listener = std::make_unique<Listener>();
  listener->fd = fd;
  listener->tls = tls;
  listeners_.push_back(std::move(listener));
  return true;
}

bool HttpServer::start(std::string* error) {
  if (started_) return true;
  // A client that hangs up while we write must not end the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  // The accept loops never read this eventfd, so after the one write in stop it stays readable and
  // every loop's poll returns at once.
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    if (error) *error = "eventfd failed";
    return false;
  }
  bool ok = listenOn(options_.httpPort, false, httpPort_, error);
  if (ok && options_.httpsPort) {
    if (!options_.tls) {
      if (error) *error = "no TLS material for the https port";
      ok = false;
    } else {
      ok = listenOn(*options_.httpsPort, true, httpsPort_, error);
    }
  }
  if (!ok) {
    // If the https port fails, the http listener opened first is closed too.
    for (auto& l : listeners_) ::close(l->fd);
    listeners_.clear();
    ::close(wakeFd_);
    wakeFd_ = -1;
    return false;
  }
  started_ = true;
  for (auto& l : listeners_) {
    Listener* raw = l.get();
    // Threads start only after every listener is open. The raw pointer stays valid because stop
    // joins the thread before it clears listeners_.
    l->thread = std::thread([this, raw] { acceptLoop(*raw); });
  }
  return true;
}

void HttpServer::stop() {
  if (!started_) return;
  stopping_ = true;
  uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(wakeFd_, &one, sizeof one);
  for (auto& l : listeners_) {
    // Accept threads are joined before connections are swept, so no new connection thread appears
    // afterwards.
    if (l->thread.joinable()) l->thread.join();
    ::close(l->fd);
  }
  listeners_.clear();
  std::map<uint64_t, std::thread> running;
  {
    MutexLock lock(mu_);
    // shutdown unblocks reads and writes in connection threads, and each thread still closes its
    // own fd.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    // Threads are joined outside the lock, because serve takes mu_ as it ends.
    running.swap(connections_);
    finished_.clear();
  }
  // Wakes connections waiting in pause, so a long fault delay does not hold up stop.
  stopCv_.notify_all();
  for (auto& [id, t] : running)
    if (t.joinable()) t.join();
  ::close(wakeFd_);
  wakeFd_ = -1;
  started_ = false;
}

void HttpServer::reapFinished() {
  std::vector<std::thread> done;
  {
    MutexLock lock(mu_);
    for (uint64_t id : finished_) {
      auto it = connections_.find(id);
      if (it != connections_.end()) {
        done.push_back(std::move(it->second));
        connections_.erase(it);
      }
    }
    finished_.clear();
  }
  // A thread in finished_ has passed its last lock, so each join returns soon.
  for (auto& t : done) t.join();
}

void HttpServer::acceptLoop(Listener& listener) {
  pthread_setname_np(pthread_self(), "devsrv-accept");
  while (!stopping_) {
    pollfd fds[2] = {{listener.fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A one-second time-out lets finished threads be reaped even when no one connects.
    int n = ::poll(fds, 2, 1000);
    reapFinished();
    if (stopping_) break;
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    MutexLock lock(mu_);
    // Over the limit, the connection is accepted and closed at once.
    if (stopping_ || connections_.size() >= options_.maxConnections) {
      ::close(fd);
      continue;
    }
    uint64_t id = ++nextId_;
    // The fd is recorded before its thread starts, so stop can always shut it down.
    openFds_.insert(fd);
    connections_.emplace(id, std::thread([this, fd, tls = listener.tls, peer = peerName(addr), id] {
                           serve(fd, tls, peer, id);
                         }));
  }
}

// Returns true when the delay ran out and false when the server began stopping. The loop covers
// spurious wake-ups.
bool HttpServer::pause(std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  MutexLock lock(mu_);
  while (!stopping_.load()) {
    if (stopCv_.wait_until(mu_, until) == std::cv_status::timeout) return !stopping_.load();
  }
  return false;
}

void HttpServer::logLine(const Request& r, int status, size_t bytes, std::chrono::steady_clock::time_point began,
                         const std::string& note) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  log_.f("devserver {} {} {} {} {}B {}ms{}{}", r.peer, r.method, r.displayUrl(), status, bytes, ms,
         note.empty() ? "" : " ", note);
}

void HttpServer::serve(int fd, bool tls, std::string peer, uint64_t id) {
  // Named so that profiles and the benchmarks tell the server's work from the client's.
  pthread_setname_np(pthread_self(), "devsrv-conn");
  timeval tv{};
  // The count is used as whole seconds for both socket time-outs.
  tv.tv_sec = static_cast<time_t>(options_.idleTimeout.count());
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  // TCP_NODELAY sends small answers without waiting to coalesce them.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::unique_ptr<Stream> stream = tls ? acceptTls(options_.tls.get(), fd) : std::make_unique<PlainStream>(fd);
  bool secure = tls;
  RequestParser parser(options_.limits);
  char buffer[16384];
  while (stream && !stopping_) {
    auto began = std::chrono::steady_clock::now();
    bool closed = false;
    // The interim 100 Continue goes out before reading resumes, since the client holds back its
    // body until it arrives.
    while (parser.state() == RequestParser::State::NeedMore) {
      if (parser.takeContinue() && !stream->writeAll("HTTP/1.1 100 Continue\r\n\r\n")) {
        closed = true;
        break;
      }
      long n = stream->read(buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        break;
      }
      parser.feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
    if (closed) break;
    // A malformed request gets its error status and the connection closes, because the parser
    // cannot find where the next request starts.
    if (parser.state() == RequestParser::State::Error) {
      Response bad = Response::text(parser.errorStatus(), std::string(reasonPhrase(parser.errorStatus())) + ": " +
                                                             parser.errorText() + "\n");
      stream->writeAll(serialize(bad, false));
      log_.f("devserver {} - bad request {} ({})", peer, parser.errorStatus(), parser.errorText());
      break;
    }
    Request request = parser.take();
    request.secure = secure;
    request.peer = peer;

    // Without a tunnel policy every CONNECT is refused with 403.
    if (request.method == "CONNECT") {
      Tunnel tunnel = tunnels_ ? tunnels_(request) : Tunnel::Refuse;
      if (tunnel == Tunnel::Refuse) {
        Response refused = Response::text(403, "The dev server tunnels only to the hosts it serves.\n");
        stream->writeAll(serialize(refused, false));
        logLine(request, 403, refused.body.size(), began, "tunnel refused");
        break;
      }
      if (!stream->writeAll("HTTP/1.1 200 Connection Established\r\n\r\n")) break;
      logLine(request, 200, 0, began, tunnel == Tunnel::Tls ? "tunnel tls" : "tunnel plain");
      // The tunnel's bytes are the client's next connection: answer it ourselves.
      if (tunnel == Tunnel::Tls) {
        stream.reset();
        // A second TLS handshake runs inside the tunnel with the server's own certificate
        // material.
        stream = acceptTls(options_.tls.get(), fd);
        secure = true;
      }
      // The tunnel's stream starts with a fresh parser and nothing buffered.
      parser = RequestParser(options_.limits);
      continue;
    }

    Response response;
    // A throwing handler gives a 500 instead of ending the connection thread.
    try {
      response = handler_(request);
    } catch (const std::exception& e) {
      response = Response::text(500, std::string("handler failed: ") + e.what() + "\n");
    } catch (...) {
      response = Response::text(500, "handler failed\n");
    }
    // If the server begins stopping during the delay, the connection closes without an answer.
    if (response.delay.count() > 0 && !pause(response.delay)) break;
    if (response.dropConnection) {
      logLine(request, 0, 0, began, response.note.empty() ? "dropped" : response.note);
      // Reset rather than close cleanly, as a crashed or cut-off server would.
      linger hard{1, 0};
      // SO_LINGER with zero time makes the close below reset the connection.
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      stream.reset();
      break;
    }
    // While stopping, the answer says Connection: close and the loop ends after it.
    bool keepAlive = wantsKeepAlive(request) && !stopping_;
    bool head = request.method == "HEAD";
    // Logged before the answer leaves, so whoever reads the answer finds the line.
    logLine(request, response.status, head ? 0 : response.body.size(), began, response.note);
    if (!stream->writeAll(serialize(response, keepAlive, head)) || !keepAlive) break;
  }
  // The stream goes before the fd is closed, since TLS shutdown still writes to the socket.
  stream.reset();
  {
    MutexLock lock(mu_);
    openFds_.erase(fd);
    // While stopping, the id is not posted because stop joins these threads from its own copy of
    // the map.
    if (!stopping_) finished_.push_back(id);
  }
  ::close(fd);
}

}  // namespace norva::devserver
