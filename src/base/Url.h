// Url: an absolute URL split the way the platform's URL class splits it —
// scheme, host, port, path, query, fragment — without rewriting anything, so
// command URLs such as "talk://https//host/p?q=1" keep their odd shapes
// (host "https", path "//host/p"). Parsing never fails on odd text: a text
// without "scheme:" yields none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva {

struct Url {
  std::string text;    // the absolute form as given
  std::string scheme;  // as written (compare ignoring case where the rules say so)
  std::string user;
  std::optional<std::string> host;  // none when there is no "//" authority
  std::string port;
  std::string path;  // undecoded, with its leading "/" when present
  std::optional<std::string> query;     // without "?"; none when no "?"
  std::optional<std::string> fragment;  // without "#"

  static std::optional<Url> parse(std::string_view text);

  std::string hostOrEmpty() const { return host.value_or(""); }
  // The path with percent escapes decoded as UTF-8 bytes (invalid escapes kept).
  std::string decodedPath() const;
};

// Resolves a reference found in a page against the page's URL (RFC 3986 section
// 5.2, without normalising anything else). An absolute reference is returned as
// it is, so command URLs pass through untouched.
std::string resolveUrl(std::string_view base, std::string_view reference);

}  // namespace norva
