// Safe SQL text for the conditions callers hand to the message store.
//
// The store's condition-taking operations place the caller's fragment after the
// table name unchanged, so every value from outside (ids and codes from the push
// server, campaign ids from notifications) must enter a fragment as a quoted
// literal made here — never pasted between quotes by hand, where a value holding a
// quote would end the literal and turn the rest into SQL.
//
// Free functions, no state; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace norva::pms {

// The text as one SQL string literal: in single quotes, each quote doubled. A text
// holding a NUL (which would cut the statement short) becomes an equal text
// written in hexadecimal: CAST(X'..' AS TEXT).
std::string sqlQuote(std::string_view text);

// The texts as a comma-separated list of literals, for "IN (...)".
std::string sqlQuoteList(const std::vector<std::string>& texts);

// Fills a printf-style fragment such as "WHERE MSG_ID = '%@'": each "%@" (with or
// without the quotes around it) becomes the next value as a literal (sqlQuote),
// "%%" becomes "%". A placeholder without a value becomes NULL, which matches
// nothing.
std::string sqlFill(std::string_view fragment, std::initializer_list<std::string_view> values);

}  // namespace norva::pms
