/*
 * Builds the ConversationCell view model for one row of the conversation list.
 * cellViewInitalization must run first: it records the width and places every element for a
 * 75-point row. setHeight, setNewCount and setStrMsgType then change the height, the badge and the
 * icon's visibility, and setCellFrame re-places what depends on them, so it must run after them.
 * setSelect recolours the row for the selected or plain look, and setTheme reapplies the selected
 * look after a theme change. Each guarded step has its own failure text.
 */
#include "pms/box/AppPushConversationCellView.h"

#include "platform/DateFormat.h"
#include "platform/Guard.h"
#include "pms/AppPushUtil.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/BoxText.h"
#include "pms/box/BoxTheme.h"

namespace norva::pms::box {
namespace {

constexpr char kFailInit[] = "PMS Exception at AppPushConversationCellView cellViewInitalization : %@";
constexpr char kFailSetDate[] = "PMS Exception at AppPushConversationCellView setDate : %@";
constexpr char kFailSetSelect[] = "PMS Exception at AppPushConversationCellView setSelect : %@";
constexpr char kFailSetNewCount[] = "PMS Exception at AppPushConversationCellView setNewCount : %@";

// The length of a "yyyyMMddHHmmss" date. Any other length is ignored by setDate.
constexpr std::size_t kRegDateLength = 14;
constexpr double kTitleX = 12;
constexpr double kIconSide = 17;
constexpr double kArrowWidth = 11, kArrowHeight = 17, kArrowFromRight = 25;

// "H" and "L" rows hide the message line. "A", "H" and "L" rows show the icon.
bool isRich(const std::string& type) { return type == "H" || type == "L"; }
bool showsIcon(const std::string& type) { return type == "A" || type == "H" || type == "L"; }

}  // namespace

AppPushConversationCellView::AppPushConversationCellView(BoxContext& context) : context_(context) {}

void AppPushConversationCellView::cellViewInitalization(double width) {
  guarded(context_.env.log, kFailInit, [&] {
    width_ = width;
    auto& v = view_;
    v.frame = {0, 0, width, kRowHeight};
    v.background = colors::kWhite;
    v.lblTitle = LabelView{{kTitleX, 13, 190, 21}, "", 14, false, colors::kBlack};
    v.lblMsg = LabelView{{12, 41, width - 50, 21}, "", 16, false, colors::kGrey};
    // The time label ends 38 points from the right edge. A 320-point cell puts it at x = 212.
    v.lblTime = LabelView{{width - 108, 13, 70, 21}, "", 12, false, colors::kGrey, colors::kClear, TextAlign::Right};
    v.ivNewCount = ImageView{{12, 17, 28, 14}, text::kAlimBg, true};
    v.lblNewCount =
        LabelView{{13, 13, 25, 21}, "", 11, false, colors::kWhite, colors::kClear, TextAlign::Center, true};
    // The arrow sits 25 points from the right edge and is centred in 75 points: at width 320 it is
    // at x = 284, y = 29.
    v.ivArrow = ImageView{{width - kArrowFromRight - kArrowWidth, (kRowHeight - kArrowHeight) / 2, kArrowWidth,
                           kArrowHeight},
                          text::kArrowOff};
    // The icon sits 3 points left of the time: 212 − 17 − 3 = 192 at width 320.
    v.ivImg = ImageView{{v.lblTime.frame.x - kIconSide - 3, 15, kIconSide, kIconSide}, "", true};
    v.separator = {0, kRowHeight - 1, width, 1};
    v.separatorColor = colors::kSeparator;
  });
}

void AppPushConversationCellView::setHeight(double height) { view_.frame.height = height; }

void AppPushConversationCellView::setCellFrame() {
  auto& v = view_;
  const double h = v.frame.height;
  // Re-centres the arrow for the real height: a 45-point rich row puts it at y = 14.
  v.ivArrow.frame.y = (h - kArrowHeight) / 2;
  v.separator = {0, h - 1, width_, 1};
  v.lblTitle.frame.x = badge_ ? kTitleX + kBadgeShift : kTitleX;
  // The icon sits between the title and the time; the title gives way to it.
  v.lblTitle.frame.width = v.ivImg.hidden ? 190 : v.ivImg.frame.x - 3 - v.lblTitle.frame.x;
}

void AppPushConversationCellView::setDate(const std::optional<std::string>& regDate) {
  guarded(context_.env.log, kFailSetDate, [&] {
    // A missing date or one of the wrong length leaves the time text as it was.
    if (!regDate || regDate->size() != kRegDateLength) return;
    const std::string today = formatNow(context_.env.clock, text::kDayFormat);
    // Today's rows show the time of day; older rows show the list's day format.
    const bool isToday = dayOf(*regDate) == today;
    auto shown = AppPushUtil::calcDate(context_.env.log, *regDate, text::kRegDateFormat,
                                       isToday ? text::kTimeOfDay : text::kDayOfList, std::nullopt, text::kAm,
                                       text::kPm);
    // If calcDate fails, the previous time text stays.
    if (shown) view_.lblTime.text = *shown;
  });
}

void AppPushConversationCellView::setNewCount(const std::optional<std::string>& count) {
  guarded(context_.env.log, kFailSetNewCount, [&] {
    const std::string text = count.value_or("");
    // Only counts of 1 or more by intValue show the badge, and the label then shows the count's
    // own text.
    badge_ = intValue(text) >= 1;
    view_.ivNewCount.hidden = !badge_;
    view_.lblNewCount.hidden = !badge_;
    view_.lblNewCount.text = badge_ ? text : "";
    // The title's x is set here as well. setCellFrame recomputes the title width from this x, so
    // it must run after setNewCount.
    view_.lblTitle.frame.x = badge_ ? kTitleX + kBadgeShift : kTitleX;
  });
}

void AppPushConversationCellView::setSelect(bool selected) {
  guarded(context_.env.log, kFailSetSelect, [&] {
    auto& v = view_;
    v.selected = selected;
    if (selected) {
      // Selected colours for the background and the title come from the current theme; the other
      // texts turn white.
      const ThemeInfo& t = BoxTheme::info(context_.theme());
      v.background = t.selectedBackground;
      v.lblTitle.color = t.selectedTitle;
      v.lblMsg.color = colors::kWhite;
      v.lblTime.color = colors::kWhite;
      v.ivArrow.image = text::kArrowOn;
    } else {
      v.background = colors::kWhite;
      v.lblTitle.color = colors::kBlack;
      v.lblMsg.color = colors::kGrey;
      v.lblTime.color = colors::kGrey;
      v.ivArrow.image = text::kArrowOff;
    }
  });
}

void AppPushConversationCellView::setTheme() {
  view_.ivImg.image = context_.themed(text::kIconPic);
  // Reapplies the selection so its colours follow the new theme.
  if (view_.selected) setSelect(true);
}

void AppPushConversationCellView::setStrMsgType(const std::string& msgType) {
  view_.msgType = msgType;
  view_.ivImg.hidden = !showsIcon(msgType);
  // Rich types drop the message line even if text was set earlier.
  if (isRich(msgType)) {
    view_.lblMsg.hidden = true;
    view_.lblMsg.text.clear();
  }
}

}  // namespace norva::pms::box
