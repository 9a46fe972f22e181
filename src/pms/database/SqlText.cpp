/*
 * Turns caller values into SQL literals: sqlQuote writes one literal, sqlQuoteList joins several
 * with commas, and sqlFill replaces each placeholder of a fragment with the next value, quoted by
 * sqlQuote.
 */
#include "pms/database/SqlText.h"

namespace norva::pms {

std::string sqlQuote(std::string_view text) {
  // A NUL goes out as hex bytes, so "a\0" becomes CAST(X'6100' AS TEXT).
  if (text.find('\0') != std::string_view::npos) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "CAST(X'";
    for (unsigned char c : text) {
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    out += "' AS TEXT)";
    return out;
  }
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string sqlQuoteList(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += ',';
    out += sqlQuote(t);
  }
  return out;
}

std::string sqlFill(std::string_view fragment, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  auto literal = [&] {
    // Once the values run out, each remaining placeholder becomes NULL.
    if (next == values.end()) return std::string("NULL");
    return sqlQuote(*next++);
  };
  for (size_t i = 0; i < fragment.size(); ++i) {
    // The quoted form is matched first, so its own quotes are replaced too: "MSG_ID = '%@'" with
    // a'b gives MSG_ID = 'a''b', not ''a''b''.
    if (fragment.compare(i, 4, "'%@'") == 0) {
      out += literal();
      i += 3;
    } else if (fragment.compare(i, 2, "%@") == 0) {
      out += literal();
      i += 1;
    } else if (fragment.compare(i, 2, "%%") == 0) {
      out += '%';
      i += 1;
    } else {
      out += fragment[i];
    }
  }
  return out;
}

}  // namespace norva::pms
