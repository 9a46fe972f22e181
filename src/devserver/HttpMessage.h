// HTTP/1.1 messages as the dev server sees them: a request read off a socket
// (origin-form, absolute-form when the server is used as a proxy, or a CONNECT
// authority) and the response a handler builds.
//
// Plain values; any thread may use its own copies.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva::devserver {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header look-up; the first match wins.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

struct Request {
  std::string method;
  std::string target;   // as sent on the request line
  std::string path;     // percent-encoded, without the query; "" for CONNECT
  std::string query;    // without "?"
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  Headers headers;
  std::string body;

  // Lower-case host name without port: from an absolute-form target, else from
  // the Host header. For CONNECT the authority's host.
  std::string host;
  std::string port;         // as written after the host, "" when none
  bool absoluteForm = false;  // the client treats us as its proxy
  bool secure = false;        // arrived over TLS
  std::string peer;           // remote address, for the log

  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
  // Query parameters, decoded as a form ("+" is a space); a later duplicate wins.
  std::map<std::string, std::string> params() const;
  // Form fields of an application/x-www-form-urlencoded body.
  std::map<std::string, std::string> formFields() const;
  // "http://host/path?query" as the client addressed it, for the log.
  std::string displayUrl() const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // Faults for tests of the client's failure paths.
  bool dropConnection = false;            // close without writing anything
  std::chrono::milliseconds delay{0};     // wait before answering
  std::string note;                       // appended to the request's log line

  static Response text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
  static Response html(std::string body, int status = 200);
  static Response json(const std::string& body, int status = 200);
  static Response redirect(const std::string& location, int status = 302);
  void addHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

std::string_view reasonPhrase(int status);

// Status line, headers (with Content-Length; Connection: close when asked) and body.
std::string serialize(const Response& response, bool keepAlive, bool headOnly = false);

// Splits "a=1&b=2" into decoded pairs; `plusAsSpace` for form encoding. Pieces
// without "=" become keys with empty values.
std::map<std::string, std::string> parseForm(std::string_view text, bool plusAsSpace = true);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string htmlEscape(std::string_view text);

// Reads one request at a time from bytes as they arrive. Malformed or oversized
// input ends in an error status instead of a request; nothing read off the wire
// can make it throw or read out of bounds.
class RequestParser {
 public:
  struct Limits {
    size_t maxHeaderBytes = 64 * 1024;
    size_t maxBodyBytes = 16 * 1024 * 1024;
  };
  enum class State { NeedMore, Done, Error };

  RequestParser() = default;
  explicit RequestParser(Limits limits) : limits_(limits) {}

  // Appends bytes and parses as far as they go.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  // True once, after the head is read, when the client waits for "100 Continue"
  // before it sends the body.
  bool takeContinue();
  // The finished request; parsing restarts on the bytes after it (pipelining).
  Request take();
  // For State::Error: the status to answer with (400, 413, 431, 501, 505).
  int errorStatus() const { return errorStatus_; }
  const std::string& errorText() const { return errorText_; }

 private:
  State fail(int status, std::string text);
  State parseHead(size_t headEnd);
  State parseBody();

  Limits limits_;
  std::string buffer_;
  size_t pos_ = 0;  // bytes of buffer_ consumed by the current request
  State state_ = State::NeedMore;
  bool headDone_ = false;
  bool chunked_ = false;
  size_t contentLength_ = 0;
  bool continueAsked_ = false;
  Request request_;
  int errorStatus_ = 0;
  std::string errorText_;
};

}  // namespace norva::devserver
