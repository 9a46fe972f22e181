// AppPushUtil: date texts and simple alerts for the message-box screens.
//
// Stateless; callers hand in the services. calcDate may run on any thread;
// alertWithTitle on the main thread only (the Ui port's rule).
#pragma once

#include "base/Log.h"
#include "platform/Ui.h"

#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

class AppPushUtil {
 public:
  // Converts `date` from `originFormat` to `newFormat` (ICU date patterns), parsing
  // and formatting with `locale` (default "ko_KR") and the AM/PM symbols (defaults
  // "오전" and "오후"). The text is taken as wall-clock time and stays so (no time
  // zone applies; a zone field in `newFormat` prints "UTC"). None when any of the
  // first three is missing or the text does not parse.
  //
  // When the origin format has "yyyy", the year written in the text is compared
  // with the Gregorian year of the parsed date; a locale whose calendar counts
  // years differently (Buddhist, say) is corrected by shifting the text's year by
  // the difference before parsing again, so the instant is the one the text means.
  static std::optional<std::string> calcDate(Log& log, std::optional<std::string_view> date,
                                             std::optional<std::string_view> originFormat,
                                             std::optional<std::string_view> newFormat,
                                             std::optional<std::string_view> locale,
                                             std::optional<std::string_view> amSymbol,
                                             std::optional<std::string_view> pmSymbol);

  // Shows an alert with the title, the message and one button "OK".
  static void alertWithTitle(Log& log, Ui& ui, std::string_view title, std::string_view message);
};

}  // namespace norva::pms
