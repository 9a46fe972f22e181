/*
 * Reads HTTP/1.x requests a few bytes at a time and builds and writes the responses sent back.
 * RequestParser::feed adds bytes to buffer_, waits for the end of the head, and lets parseHead
 * check the request line, headers, target form and framing before parseBody collects a
 * Content-Length or chunked body. take hands the finished request out, drops the bytes it used,
 * resets the per-request state and feeds the rest again, so a pipelined request that is already
 * buffered is parsed at once. fail latches State::Error with a status and text, and feed ignores
 * input until take resets the parser. serialize turns a Response from the factory helpers into
 * wire bytes.
 */
#include "devserver/HttpMessage.h"

#include "base/Numbers.h"
#include "base/Strings.h"

#include <algorithm>
#include <cctype>

namespace norva::devserver {
namespace {

// Token characters are letters, digits and the listed punctuation. The cast to unsigned char keeps
// isalnum defined for bytes above 0x7f.
bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty string is not a token, so an empty method or a line such as ": x" is rejected.
bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// Lines lose their CR before they are read; one left in a value is no part of it.
constexpr std::string_view kFieldSpace = " \t\r";

// Splits "host:port", "[v6]:port" or "host" and lower-cases the host.
bool splitAuthority(std::string_view authority, std::string& host, std::string& port) {
  // Anything up to the last '@' is dropped, so "user@host:80" gives host "host" and port "80".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view h = authority, p;
  // A bracketed IPv6 host keeps its brackets: "[::1]:8080" gives "[::1]" and "8080". Any text
  // after "]" other than ":port" fails.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    h = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      p = rest.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    // Otherwise the last colon splits the authority: "example.com:8080" gives "example.com" and
    // "8080". "host:" gives an empty port, which passes the digit check.
    h = authority.substr(0, colon);
    p = authority.substr(colon + 1);
  }
  // The host may not hold spaces, control bytes or slashes. An empty host passes here and callers
  // reject it where they need one.
  for (char c : h)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\') return false;
  for (char c : p)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  if (p.size() > 5) return false;
  host = asciiLower(h);
  port = std::string(p);
  return true;
}

// Hex chunk size; false on anything but 1-15 hex digits.
bool parseChunkSize(std::string_view line, size_t& size) {
  // Chunk extensions after ';' are ignored, so "1a;x=y" gives 26.
  if (auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
  line = trim(line, kFieldSpace);
  // Fifteen hex digits keep the size below 2^60, so the size sums in parseBody stay within size_t.
  if (line.size() > 15) return false;
  auto n = parseNumber<size_t>(line, 16);
  if (n) size = *n;
  return n.has_value();
}

}  // namespace

std::optional<std::string> findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

// Empty pieces are skipped, as in "a=1&&b=2". The key runs to the first '=' and the value is the
// rest, so "a=b=c" maps a to "b=c". A later duplicate key overwrites an earlier one.
std::map<std::string, std::string> parseForm(std::string_view text, bool plusAsSpace) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string key = percentDecode(piece.substr(0, eq), plusAsSpace);
    std::string value = eq == std::string_view::npos ? "" : percentDecode(piece.substr(eq + 1), plusAsSpace);
    out[std::move(key)] = std::move(value);
  }
  return out;
}

std::map<std::string, std::string> Request::params() const { return parseForm(query); }

// The body is parsed as a form whatever its Content-Type.
std::map<std::string, std::string> Request::formFields() const { return parseForm(body); }

std::string Request::displayUrl() const {
  if (method == "CONNECT") return target;
  std::string out = secure ? "https://" : "http://";
  out += host.empty() ? "-" : host;
  if (!port.empty()) out += ":" + port;
  out += path;
  if (!query.empty()) out += "?" + query;
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  // The output is at least as long as the input, so reserving the input size saves early
  // reallocations.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Only Content-Type is set here. serialize adds Content-Length and Connection when the response is
// written.
Response Response::text(int status, std::string body, std::string contentType) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.addHeader("Content-Type", std::move(contentType));
  return r;
}

Response Response::html(std::string body, int status) {
  return text(status, std::move(body), "text/html; charset=utf-8");
}

Response Response::json(const std::string& body, int status) {
  return text(status, body, "application/json; charset=utf-8");
}

Response Response::redirect(const std::string& location, int status) {
  // The body holds an escaped link for clients that do not follow Location. The header keeps the
  // raw value, and serialize replaces line breaks in it.
  Response r = html("<!doctype html><meta charset=\"utf-8\"><a href=\"" + htmlEscape(location) + "\">" +
                        htmlEscape(location) + "</a>",
                    status);
  r.addHeader("Location", location);
  return r;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // An unknown code still gets a reason phrase, so the status line keeps its three parts.
    default: return "Status";
  }
}

std::string serialize(const Response& response, bool keepAlive, bool headOnly) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
  out += reasonPhrase(response.status);
  out += "\r\n";
  for (const auto& [k, v] : response.headers) {
    // A header value never carries a line break onto the wire.
    std::string value = v;
    std::replace(value.begin(), value.end(), '\r', ' ');
    std::replace(value.begin(), value.end(), '\n', ' ');
    out += k + ": " + value + "\r\n";
  }
  // 1xx, 204 and 304 answers get no Content-Length. For headOnly the length still states the
  // body's size, though the body is not sent.
  if (response.status >= 200 && response.status != 204 && response.status != 304)
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  if (!headOnly) out += response.body;
  return out;
}

RequestParser::State RequestParser::fail(int status, std::string text) {
  // Once the state is Error, feed returns it without reading further input.
  state_ = State::Error;
  errorStatus_ = status;
  errorText_ = std::move(text);
  return state_;
}

RequestParser::State RequestParser::feed(std::string_view bytes) {
  // In Done or Error the new bytes are not buffered, so callers feed only while NeedMore.
  if (state_ != State::NeedMore) return state_;
  buffer_.append(bytes.data(), bytes.size());
  if (!headDone_) {
    // Stray line breaks between pipelined requests are allowed before a request line.
    size_t skip = 0;
    while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n')) ++skip;
    if (skip) buffer_.erase(0, skip);
    // The head ends at whichever comes first: "\r\n\r\n" or a bare "\n\n". For "GET /
    // HTTP/1.1\nHost: a\n\n" only the second matches, and end falls just after it.
    size_t crlf = buffer_.find("\r\n\r\n");
    size_t lf = buffer_.find("\n\n");
    size_t end = std::string::npos;
    if (crlf != std::string::npos) end = crlf + 4;
    if (lf != std::string::npos && (end == std::string::npos || lf + 2 < end)) end = lf + 2;
    if (end == std::string::npos) {
      // With no end found yet, the buffer may not grow past the head limit while it waits.
      if (buffer_.size() > limits_.maxHeaderBytes) return fail(431, "request head too large");
      return state_;
    }
    if (end > limits_.maxHeaderBytes) return fail(431, "request head too large");
    // The body is parsed in the same call, because its bytes may have arrived with the head.
    if (parseHead(end) == State::Error) return state_;
  }
  return parseBody();
}

RequestParser::State RequestParser::parseHead(size_t headEnd) {
  std::string_view head(buffer_.data(), headEnd);
  std::vector<std::string_view> lines;
  // Lines split on LF and lose one trailing CR. The first empty line ends the head.
  while (!head.empty()) {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view{} : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
  }
  if (lines.empty()) return fail(400, "empty request");

  std::string_view requestLine = lines[0];
  auto sp1 = requestLine.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  // The request line needs exactly two spaces, as in "GET / HTTP/1.1".
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
    return fail(400, "malformed request line");
  std::string_view method = requestLine.substr(0, sp1);
  std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = requestLine.substr(sp2 + 1);
  if (!isToken(method) || target.empty()) return fail(400, "malformed request line");
  if (version != "HTTP/1.1" && version != "HTTP/1.0")
    return fail(version.substr(0, 5) == "HTTP/" ? 505 : 400, "unsupported HTTP version");
  for (char c : target)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return fail(400, "malformed request target");

  Request r;
  r.method = std::string(method);
  r.target = std::string(target);
  r.version = std::string(version);

  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A line starting with space or tab continues the previous header under the obsolete folding
    // rule, and it is refused.
    if (line.front() == ' ' || line.front() == '\t') return fail(400, "folded header line");
    auto colon = line.find(':');
    // A space before the colon makes the name a non-token, so "Host : a" fails.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return fail(400, "malformed header");
    std::string_view value = trim(line.substr(colon + 1), kFieldSpace);
    for (char c : value)
      if (c == '\0') return fail(400, "malformed header");
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }

  if (r.method == "CONNECT") {
    // A CONNECT target is a bare authority and must name both host and port.
    if (!splitAuthority(target, r.host, r.port) || r.host.empty() || r.port.empty())
      return fail(400, "malformed CONNECT authority");
  } else {
    std::string_view rest = target;
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (rest.size() > 7 && equalsIgnoreCase(rest.substr(0, 7), "http://")) {
      rest.remove_prefix(7);
      r.absoluteForm = true;
    } else if (rest.size() > 8 && equalsIgnoreCase(rest.substr(0, 8), "https://")) {
      rest.remove_prefix(8);
      r.absoluteForm = true;
    }
    if (r.absoluteForm) {
      size_t end = rest.find_first_of("/?");
      if (!splitAuthority(rest.substr(0, end), r.host, r.port) || r.host.empty())
        return fail(400, "malformed request target");
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
      if (rest.empty() || rest.front() == '?') r.path = "/";
    } else if (rest == "*") {
      r.path = "*";
      rest = {};
    } else if (rest.empty() || rest.front() != '/') {
      return fail(400, "malformed request target");
    }
    if (!rest.empty()) {
      auto q = rest.find('?');
      r.path += std::string(rest.substr(0, q));
      if (q != std::string_view::npos) r.query = std::string(rest.substr(q + 1));
    }
    // In origin-form the Host header supplies host and port, and HTTP/1.0 may leave both empty. In
    // absolute-form the target's authority wins and Host is not read.
    if (!r.absoluteForm) {
      if (auto hostHeader = r.header("Host")) {
        if (!splitAuthority(*hostHeader, r.host, r.port)) return fail(400, "malformed Host header");
      } else if (r.version == "HTTP/1.1") {
        return fail(400, "missing Host header");
      }
    }
  }

  auto te = r.header("Transfer-Encoding");
  auto cl = r.header("Content-Length");
  if (te) {
    // Both framings at once is how requests get smuggled past proxies; refuse it.
    if (cl) return fail(400, "both Transfer-Encoding and Content-Length");
    // Only the single coding "chunked" is accepted, so "gzip, chunked" gets 501.
    if (!equalsIgnoreCase(trim(*te, kFieldSpace), "chunked")) return fail(501, "unsupported transfer coding");
    chunked_ = true;
  } else if (cl) {
    // Repeated Content-Length headers pass only when every copy has the same text.
    for (const auto& [k, v] : r.headers)
      if (equalsIgnoreCase(k, "Content-Length") && v != *cl) return fail(400, "conflicting Content-Length");
    // All digits and at most 15 of them, so the number fits in size_t. With neither header,
    // contentLength_ stays 0 and the body is empty.
    if (cl->empty() || cl->size() > 15 ||
        !std::all_of(cl->begin(), cl->end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return fail(400, "malformed Content-Length");
    contentLength_ = parseNumber<size_t>(*cl).value_or(0);
    if (contentLength_ > limits_.maxBodyBytes) return fail(413, "request body too large");
  }
  request_ = std::move(r);
  headDone_ = true;
  // pos_ now marks where the body starts in buffer_.
  pos_ = headEnd;
  return state_;
}

RequestParser::State RequestParser::parseBody() {
  if (!chunked_) {
    // The parser waits for the whole body. Bytes after it stay in buffer_ for the next pipelined
    // request.
    if (buffer_.size() - pos_ < contentLength_) return state_;
    request_.body = buffer_.substr(pos_, contentLength_);
    pos_ += contentLength_;
    state_ = State::Done;
    return state_;
  }
  // Each pass reads one size line and its data. pos_ moves past every complete chunk, so a later
  // feed resumes at the next size line with the body read so far kept.
  for (;;) {
    size_t nl = buffer_.find('\n', pos_);
    if (nl == std::string::npos) {
      // A size line still without LF after 1024 bytes is refused.
      if (buffer_.size() - pos_ > 1024) return fail(400, "malformed chunk");
      return state_;
    }
    std::string_view line(buffer_.data() + pos_, nl - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t size = 0;
    if (!parseChunkSize(line, size)) return fail(400, "malformed chunk");
    if (size == 0) {
      // Trailer fields end with an empty line; they are read and dropped.
      size_t cursor = nl + 1;
      for (;;) {
        size_t end = buffer_.find('\n', cursor);
        if (end == std::string::npos) {
          if (buffer_.size() - cursor > limits_.maxHeaderBytes) return fail(431, "trailer too large");
          return state_;
        }
        std::string_view trailer(buffer_.data() + cursor, end - cursor);
        cursor = end + 1;
        if (trailer.empty() || trailer == "\r") break;
      }
      pos_ = cursor;
      state_ = State::Done;
      return state_;
    }
    // Both sides are at most maxBodyBytes, so the sum cannot overflow.
    if (size > limits_.maxBodyBytes || request_.body.size() + size > limits_.maxBodyBytes)
      return fail(413, "request body too large");
    size_t dataStart = nl + 1;
    // The data needs its CRLF too: size 5 needs "hello\r\n", 7 bytes after the size line.
    if (buffer_.size() - dataStart < size + 2) return state_;
    if (buffer_.compare(dataStart + size, 2, "\r\n") != 0) return fail(400, "malformed chunk");
    request_.body.append(buffer_, dataStart, size);
    pos_ = dataStart + size + 2;
  }
}

// Fires only between head and body, once per request, and only for HTTP/1.1 with "Expect:
// 100-continue". If the body is already complete the state is Done and no interim answer goes out.
bool RequestParser::takeContinue() {
  if (!headDone_ || state_ != State::NeedMore || continueAsked_) return false;
  if (request_.version != "HTTP/1.1") return false;
  auto expect = request_.header("Expect");
  if (!expect || !equalsIgnoreCase(trim(*expect, kFieldSpace), "100-continue")) return false;
  continueAsked_ = true;
  return true;
}

Request RequestParser::take() {
  Request out = std::move(request_);
  // Only the bytes of the finished request go. Any pipelined bytes after it stay.
  buffer_.erase(0, std::min(pos_, buffer_.size()));
  pos_ = 0;
  request_ = Request{};
  headDone_ = chunked_ = continueAsked_ = false;
  contentLength_ = 0;
  state_ = State::NeedMore;
  // Parses the leftover bytes. If they already hold a whole request, state is Done before the
  // caller reads again.
  feed({});
  return out;
}

}  // namespace norva::devserver
