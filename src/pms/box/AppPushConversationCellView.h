// AppPushConversationCellView: one row of the message box's conversation list —
// title, last message, time, unread badge, arrow, rich-message icon and its
// separator line — as a view model for one group row.
//
// Made by the conversation list for each row it shows. Main thread only.
#pragma once

#include "pms/box/BoxContext.h"
#include "pms/box/BoxViewModel.h"

#include <optional>
#include <string>

namespace norva::pms::box {

class AppPushConversationCellView {
 public:
  // Heights of a rich-message row ("H", "L") and of every other row.
  static constexpr double kRichRowHeight = 45;
  static constexpr double kRowHeight = 75;
  // How far an unread badge pushes the title to the right.
  static constexpr double kBadgeShift = 33;

  explicit AppPushConversationCellView(BoxContext& context);

  // Puts every element in place for a cell `width` points wide and 75 high.
  void cellViewInitalization(double width);
  // The row's height (45 for rich rows, 75 otherwise).
  void setHeight(double height);
  // Places what depends on the height and the type: arrow centred, separator at
  // the bottom, the icon beside the title.
  void setCellFrame();
  // "yyyyMMddHHmmss": "a h:mm" (AM/PM) when it is today, "yyyy.MM.dd" otherwise;
  // any other length leaves the time as it is.
  void setDate(const std::optional<std::string>& regDate);
  // Count 1 or more (intValue): badge with the same text, title moved right.
  void setNewCount(const std::optional<std::string>& count);
  void setSelect(bool selected);
  void setTheme();
  void setStrMsgType(const std::string& msgType);

  ConversationCell& view() { return view_; }
  const ConversationCell& view() const { return view_; }

 private:
  BoxContext& context_;
  ConversationCell view_;
  double width_ = 320;
  bool badge_ = false;
};

}  // namespace norva::pms::box
