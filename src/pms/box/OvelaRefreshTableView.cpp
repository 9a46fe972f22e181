/*
 * Keeps the view model of one pull-to-refresh edge. The constructor restores the "Last Updated"
 * text saved under that edge's preference key and sets the normal state. setState swaps the texts,
 * arrow and spinner for each state. refreshLastUpdatedDate formats the clock's current time, then
 * shows and stores it. The header and footer use different keys, so each edge remembers its own
 * time.
 */
#include "pms/box/OvelaRefreshTableView.h"

#include "platform/DateFormat.h"
#include "platform/Guard.h"
#include "pms/AppPushUtil.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/BoxText.h"

namespace norva::pms::box {
namespace {
constexpr char kFailRefreshDate[] = "PMS Exception at OvelaRefreshTableView refreshLastUpdatedDate : %@";
}

OvelaRefreshTableView::OvelaRefreshTableView(Edge edge, BoxContext& context) : edge_(edge), context_(context) {
  view_.background = colors::kPanelGrey;
  view_.arrowImage = text::kRefreshArrow;
  view_.lastUpdated = context_.env.preferences.getString(key()).value_or("");
  setState(kNormal);
}

const char* OvelaRefreshTableView::key() const {
  return edge_ == Edge::Header ? text::kHeaderLastRefreshKey : text::kFooterLastRefreshKey;
}

// Any value other than kPulling or kLoading is treated as normal. For example, setState(5) leaves
// state at 1.
void OvelaRefreshTableView::setState(int state) {
  const bool header = edge_ == Edge::Header;
  view_.state = state;
  switch (state) {
    case kPulling:
      view_.statusText = header ? text::kHeaderRelease : text::kFooterRelease;
      view_.arrowTurned = true;
      view_.arrowHidden = false;
      view_.spinning = false;
      break;
    // Loading keeps arrowTurned as it was; only the normal state turns the arrow back.
    case kLoading:
      view_.statusText = header ? text::kHeaderLoading : text::kFooterLoading;
      view_.arrowHidden = true;
      view_.spinning = true;
      break;
    default:
      view_.state = kNormal;
      view_.statusText = header ? text::kHeaderPull : text::kFooterPull;
      view_.arrowTurned = false;
      view_.arrowHidden = false;
      view_.spinning = false;
      break;
  }
}

void OvelaRefreshTableView::refreshLastUpdatedDate() {
  // The work runs inside guarded, with kFailRefreshDate as the line it logs.
  guarded(context_.env.log, kFailRefreshDate, [&] {
    const std::string now = formatNow(context_.env.clock, text::kRegDateFormat);
    auto shown = AppPushUtil::calcDate(context_.env.log, now, text::kRegDateFormat, text::kLastUpdatedFormat,
                                       std::nullopt, text::kAm, text::kPm);
    // When calcDate gives no text, both the shown and the stored time stay as they were.
    if (!shown) return;
    view_.lastUpdated = fillFirst(text::kLastUpdated, *shown);
    context_.env.preferences.setString(key(), view_.lastUpdated);
    (void)context_.env.preferences.synchronize();
  });
}

}  // namespace norva::pms::box
