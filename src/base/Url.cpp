/*
 * parse splits text into scheme, user, host, port, path, query and fragment without decoding
 * anything. resolveUrl uses parse to tell absolute references apart, takes the authority from the
 * base, and joins relative paths through removeDotSegments.
 */
#include "base/Url.h"

#include "base/Strings.h"

#include <cctype>
#include <vector>

namespace norva {

std::optional<Url> Url::parse(std::string_view text) {
  Url u;
  u.text = std::string(text);
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  size_t colon = text.find(':');
  // Text with no scheme is not a URL here; "/a:b" fails because '/' is not a letter.
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = text[i];
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  u.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // The fragment is split off first, so a "?" after the "#" stays in the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (startsWith(rest, "//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // The last "@" separates the user part, so an "@" inside the user part stays there.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.user = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    size_t portColon = std::string_view::npos;
    // For a bracketed host, only a colon right after "]" starts the port. "[::1]:8080" gives host
    // "[::1]" and port "8080", and the host keeps its brackets.
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
        portColon = close + 1;
    } else {
      // The port is not checked to be a number; "host:" gives an empty port, the same as no port.
      portColon = authority.rfind(':');
    }
    if (portColon != std::string_view::npos) {
      u.port = std::string(authority.substr(portColon + 1));
      authority = authority.substr(0, portColon);
    }
    // host is set, possibly to empty, only when "//" is present, and resolveUrl relies on this.
    u.host = std::string(authority);
  }
  u.path = std::string(rest);
  return u;
}

std::string Url::decodedPath() const { return percentDecode(path); }

namespace {
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string> out;
  bool absolute = !path.empty() && path.front() == '/';
  size_t i = absolute ? 1 : 0;
  bool trailing = false;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    std::string_view seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    trailing = false;
    // ".." drops the previous segment but cannot climb above the root. For "/a/b/..", the segments
    // a and b are pushed, then b is popped, and trailing gives "/a/".
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      // An empty final segment is kept, so "/a/" yields [a, ""] and comes back as "/a/".
      out.emplace_back(seg);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) result += (k ? "/" : "") + out[k];
  if (trailing && !out.empty()) result += "/";
  return result;
}
}  // namespace

std::string resolveUrl(std::string_view base, std::string_view reference) {
  // A reference that parses is already absolute, with its own scheme.
  if (Url::parse(reference)) return std::string(reference);
  auto b = Url::parse(base);
  // A base without a "//" authority cannot anchor a reference, so the reference comes back
  // unchanged.
  if (!b || !b->host) return std::string(reference);
  std::string authority = b->scheme + "://" + (b->user.empty() ? "" : b->user + "@") + *b->host +
                          (b->port.empty() ? "" : ":" + b->port);
  if (startsWith(reference, "//")) return b->scheme + ":" + std::string(reference);
  // An empty reference yields the base with its fragment removed.
  if (reference.empty()) return b->text.substr(0, b->text.find('#'));
  std::string_view ref = reference;
  std::string fragment;
  if (auto h = ref.find('#'); h != std::string_view::npos) {
    fragment = std::string(ref.substr(h));
    ref = ref.substr(0, h);
  }
  std::string query;
  if (auto q = ref.find('?'); q != std::string_view::npos) {
    query = std::string(ref.substr(q));
    ref = ref.substr(0, q);
  }
  std::string path;
  if (ref.empty()) {
    path = b->path;
    if (query.empty() && b->query) query = "?" + *b->query;
  } else if (ref.front() == '/') {
    path = removeDotSegments(ref);
  } else {
    // The reference is joined to the base's directory. For base path "/a/b" and "c/../d", the
    // joined path is "/a/c/../d", which becomes "/a/d".
    std::string dir = b->path.empty() ? "/" : b->path.substr(0, b->path.rfind('/') + 1);
    path = removeDotSegments(dir + std::string(ref));
  }
  return authority + path + query + fragment;
}

}  // namespace norva
