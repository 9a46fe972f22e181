#include "pms/box/BoxText.h"

#include "base/Strings.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace norva::pms::box {
namespace {

// Length of the valid UTF-8 sequence at `i`, 0 when the bytes there are none.
std::size_t sequenceAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned min = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, min = 0x10000;
  else return 0;
  if (i + n > s.size()) return 0;
  unsigned cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool isAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Characters a link may hold: anything but blanks, controls and the quotes and
// brackets that usually surround one in prose.
// ASCII only: Chinese text runs on from a link without a space ("详情：http://…查看"),
// and full-width punctuation or letters belong to the sentence, not the address.
bool linkChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return c != '"' && c != '<' && c != '>' && c != '\'' && c != '`';
}

// Trailing punctuation belongs to the sentence, not the link; a closing bracket
// stays only when the link opened one.
std::size_t trimLinkEnd(std::string_view text, std::size_t start, std::size_t end) {
  while (end > start) {
    const char c = text[end - 1];
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?') {
      --end;
      continue;
    }
    if (c == ')' || c == ']') {
      const char open = c == ')' ? '(' : '[';
      const auto part = text.substr(start, end - start);
      if (std::count(part.begin(), part.end(), open) < std::count(part.begin(), part.end(), c)) {
        --end;
        continue;
      }
    }
    break;
  }
  return end;
}

bool emailLocalChar(char c) { return isAsciiAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool domainChar(char c) { return isAsciiAlnum(c) || c == '.' || c == '-'; }

// A mail address around the '@' at `at`: [start, end) or none.
bool emailAround(std::string_view text, std::size_t at, std::size_t& start, std::size_t& end) {
  std::size_t s = at;
  while (s > 0 && emailLocalChar(text[s - 1])) --s;
  if (s == at || text[s] == '.') return false;
  std::size_t e = at + 1;
  while (e < text.size() && domainChar(text[e])) ++e;
  while (e > at + 1 && (text[e - 1] == '.' || text[e - 1] == '-')) --e;
  const auto domain = text.substr(at + 1, e - at - 1);
  const auto dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || domain.size() - dot - 1 < 2) return false;
  for (std::size_t k = dot + 1; k < domain.size(); ++k)
    if (!std::isalpha(static_cast<unsigned char>(domain[k]))) return false;
  start = s;
  end = e;
  return true;
}

bool phoneChar(char c) { return isDigit(c) || c == '-' || c == ' ' || c == '(' || c == ')'; }

// A telephone number starting at `i` (a digit, "+" or "("): its end, or `i`.
std::size_t phoneAt(std::string_view text, std::size_t i, std::string& digits) {
  if (i > 0 && (isAsciiAlnum(text[i - 1]) || text[i - 1] == '.' || text[i - 1] == ':' || text[i - 1] == '/' ||
                text[i - 1] == '-' || text[i - 1] == '+'))
    return i;
  std::size_t e = i;
  bool plus = false;
  if (text[e] == '+') {
    plus = true;
    ++e;
  }
  std::size_t lastDigit = e;
  int separators = 0;
  digits.clear();
  for (; e < text.size() && phoneChar(text[e]); ++e) {
    if (isDigit(text[e])) {
      digits += text[e];
      lastDigit = e + 1;
    } else {
      // Two blanks in a row end the number; so does a blank before a non-digit.
      if (text[e] == ' ' && (e + 1 >= text.size() || !(isDigit(text[e + 1]) || text[e + 1] == '('))) break;
      ++separators;
    }
    if (digits.size() > 15) return i;
  }
  const std::size_t end = lastDigit;
  if (end < text.size() && (isAsciiAlnum(text[end]) || text[end] == '.' || text[end] == ':' || text[end] == '/'))
    return i;
  if (digits.size() < 7) return i;
  // A bare run of digits is a number only when it looks like a dialled one, so
  // order numbers and dates ("20160105") are left alone.
  if (!plus && separators == 0 && (digits.size() < 9 || digits[0] != '0')) return i;
  if (plus) digits.insert(digits.begin(), '+');
  return end;
}

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequenceAt(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

int intValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string fillFirst(std::string_view format, std::string_view value) {
  std::string out(format);
  if (auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

std::string_view dayOf(std::string_view regDate) { return regDate.substr(0, std::min<std::size_t>(8, regDate.size())); }

std::vector<DetectedLink> detectLinks(std::string_view text) {
  std::vector<DetectedLink> out;
  std::string digits;
  for (std::size_t i = 0; i < text.size();) {
    const bool wordStart = i == 0 || !linkChar(text[i - 1]) || text[i - 1] == '(' || text[i - 1] == '[';
    if (wordStart && (startsWithNoCase(text.substr(i), "http://") || startsWithNoCase(text.substr(i), "https://") ||
                      startsWithNoCase(text.substr(i), "www."))) {
      std::size_t e = i;
      while (e < text.size() && linkChar(text[e])) ++e;
      e = trimLinkEnd(text, i, e);
      const bool www = startsWithNoCase(text.substr(i), "www.");
      const std::size_t minimum = www ? 6 : (text[i + 4] == ':' ? 8 : 9);
      if (e - i >= minimum) {
        std::string url(text.substr(i, e - i));
        if (www) url = "http://" + url;
        out.push_back({i, e - i, "link", std::move(url)});
        i = e;
        continue;
      }
    }
    if (text[i] == '@') {
      std::size_t s = 0, e = 0;
      if (emailAround(text, i, s, e)) {
        // The local part may have been taken for the tail of something else:
        // an address wins over a telephone number found inside it.
        while (!out.empty() && out.back().start + out.back().length > s) {
          if (out.back().kind == "link") break;
          out.pop_back();
        }
        if (out.empty() || out.back().start + out.back().length <= s) {
          out.push_back({s, e - s, "email", "mailto:" + std::string(text.substr(s, e - s))});
          i = e;
          continue;
        }
      }
    }
    if (isDigit(text[i]) || text[i] == '+' || text[i] == '(') {
      const std::size_t e = phoneAt(text, i, digits);
      if (e > i) {
        out.push_back({i, e - i, "phone", "tel:" + digits});
        i = e;
        continue;
      }
    }
    ++i;
  }
  return out;
}

}  // namespace norva::pms::box
