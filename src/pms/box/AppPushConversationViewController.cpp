/*
 * Keeps the conversation list's rows, one Value per message group, in an array guarded by a
 * recursive mutex. setList, addList, resetProcess and deletion change the rows. reloadData then
 * recomputes row heights, clamps the scroll offset, builds cells only for rows in view through
 * cellForRowAtIndexPath, and signals the main screen. A tap gives its row the selected look,
 * starts the chat through the delegate, and schedules the deselect after kHighlight. Deleting
 * removes the group and its messages from the store in one transaction before the row leaves the
 * list. A theme notification rebuilds the table; its observer is removed in the destructor.
 */
#include "pms/box/AppPushConversationViewController.h"

#include "platform/Guard.h"
#include "pms/PushNotificationNames.h"
#include "pms/box/BoxTexts.h"
#include "pms/database/AppPushDatabase.h"
#include "pms/database/MessageColumns.h"
#include "pms/database/SqlText.h"

namespace norva::pms::box {
namespace {

constexpr char kFailResetProcess[] = "PMS Exception at AppPushConversationViewController resetProcess : %@";
constexpr char kFailLoadList[] = "PMS Exception at AppPushConversationViewController loadList : %@";
constexpr char kFailSetList[] = "PMS Exception at AppPushConversationViewController setList : %@";
constexpr char kFailAddList[] = "PMS Exception at AppPushConversationViewController addList : %@";
constexpr char kFailRows[] = "PMS Exception at AppPushConversationViewController numberOfRowsInSection : %@";
constexpr char kFailCell[] = "PMS Exception at AppPushConversationViewController cellForRowAtIndexPath : %@";
constexpr char kFailSelect[] = "PMS Exception at AppPushConversationViewController didSelectRowAtIndexPath : %@";
constexpr char kFailDeselect[] = "PMS Exception at AppPushConversationViewController deSelectCell : %@";
constexpr char kFailDelete[] = "PMS Exception at AppPushConversationViewController commitEditingStyle : %@";

constexpr double kNoDataHeight = 30;

bool isRich(const std::optional<std::string>& type) { return type && (*type == "H" || *type == "L"); }

}  // namespace

AppPushConversationViewController::AppPushConversationViewController(BoxContext& context,
                                                                     AppPushConversationViewDelegate* delegate)
    : context_(context), delegate_(delegate) {
  view_.background = colors::kWhite;
  view_.deleteTitle = text::kDelete;
  view_.lblNoData = LabelView{{}, text::kNoData, 15, false, colors::kBlack, colors::kClear, TextAlign::Center, true};
  // The observer is registered under this, so the destructor can remove it by the same key.
  context_.env.notifications.addObserver(
      names::kNotiSetTheme, [this](const Notification&) { setTheme(); }, this);
}

AppPushConversationViewController::~AppPushConversationViewController() {
  *alive_ = false;
  context_.env.notifications.removeObserver(this);
  if (deselectTimer_) context_.env.loop.cancel(*deselectTimer_);
}

void AppPushConversationViewController::setFrame(const Rect& frame) {
  view_.frame = frame;
  // The empty text sits a third of the way down the list, 30 points high.
  view_.lblNoData.frame = {0, frame.height / 3, frame.width, kNoDataHeight};
  view_.progress.frame = {0, 0, frame.width, frame.height};
  reloadData();
}

void AppPushConversationViewController::loadProcess() { loadList(); }

void AppPushConversationViewController::loadList() {
  guarded(context_.env.log, kFailLoadList, [&] { setList(context_.database.getMsgGrpList()); });
}

void AppPushConversationViewController::setList(const std::optional<Value>& rows) {
  guarded(context_.env.log, kFailSetList, [&] {
    // A missing value, a non-array value and an empty array all show the empty text and leave the
    // rows as an empty array.
    const bool empty = !rows || !rows->is_array() || rows->empty();
    showNoData(empty);
    {
      // The lock covers only the assignment; reloadData takes it again through
      // numberOfRowsInSection and rowText.
      std::lock_guard lock(lock_);
      arrConversationList_ = empty ? Value::array() : *rows;
    }
    reloadData();
  });
}

void AppPushConversationViewController::addList(const Value& rows) {
  guarded(context_.env.log, kFailAddList, [&] {
    // Non-array input is ignored. The empty text is not updated here.
    if (!rows.is_array()) return;
    {
      std::lock_guard lock(lock_);
      for (const auto& r : rows) arrConversationList_.push_back(r);
    }
    reloadData();
  });
}

void AppPushConversationViewController::resetProcess() {
  guarded(context_.env.log, kFailResetProcess, [&] {
    std::lock_guard lock(lock_);
    // The view model keeps its old cells until the next reloadData.
    arrConversationList_ = Value::array();
  });
}

void AppPushConversationViewController::showNoData(bool show) {
  view_.lblNoData.hidden = !show;
  // Separators are hidden whether or not the empty text shows.
  view_.separatorsHidden = true;
}

int AppPushConversationViewController::numberOfRowsInSection() {
  // Falls back to 0 rows if the guarded body fails.
  return guarded(context_.env.log, kFailRows, 0, [&] {
    std::lock_guard lock(lock_);
    return static_cast<int>(arrConversationList_.size());
  });
}

std::optional<std::string> AppPushConversationViewController::rowText(int row, const char* column) const {
  std::lock_guard lock(lock_);
  // Negative and out-of-range rows, as well as rows that are not objects, give no text.
  if (row < 0 || static_cast<std::size_t>(row) >= arrConversationList_.size()) return std::nullopt;
  const Value& r = arrConversationList_[static_cast<std::size_t>(row)];
  return r.is_object() ? memberText(r, column) : std::nullopt;
}

double AppPushConversationViewController::heightForRowAtIndexPath(int row) {
  // Rows whose type cannot be read get the 75-point height.
  return isRich(rowText(row, column::kMsgType)) ? AppPushConversationCellView::kRichRowHeight
                                                 : AppPushConversationCellView::kRowHeight;
}

std::optional<ConversationCell> AppPushConversationViewController::cellForRowAtIndexPath(int row) {
  return guarded(context_.env.log, kFailCell, std::optional<ConversationCell>(), [&]() -> std::optional<ConversationCell> {
    if (row < 0 || row >= numberOfRowsInSection()) return std::nullopt;
    AppPushConversationCellView cell(context_);
    // Before setFrame supplies a width, the context's width is used.
    cell.cellViewInitalization(view_.frame.width > 0 ? view_.frame.width : context_.width);
    const auto type = rowText(row, column::kMsgType).value_or("");
    cell.view().lblTitle.text = rowText(row, column::kTitle).value_or("");
    // Rich rows drop their message and shrink to 45 points before setCellFrame re-places the arrow
    // and separator.
    if (isRich(type)) {
      cell.view().lblMsg.hidden = true;
      cell.view().lblMsg.text.clear();
      cell.setHeight(AppPushConversationCellView::kRichRowHeight);
    } else {
      cell.view().lblMsg.text = rowText(row, column::kMsg).value_or("");
    }
    cell.setDate(rowText(row, column::kRegDate));
    cell.setNewCount(rowText(row, column::kNewMsgCnt));
    // The date, badge, type and height must all be set before setCellFrame, which reads the badge,
    // the icon's visibility and the height.
    cell.setStrMsgType(type);
    cell.setCellFrame();
    cell.setTheme();
    auto& v = cell.view();
    v.row = row;
    v.msgCode = rowText(row, column::kMsgCode).value_or("");
    // Selection follows msgCode rather than the row index, so the highlight survives a reload.
    if (selectedCode_ && *selectedCode_ == v.msgCode) cell.setSelect(true);
    return v;
  });
}

void AppPushConversationViewController::reloadData() {
  const int rows = numberOfRowsInSection();
  view_.rowHeights.clear();
  view_.contentHeight = 0;
  for (int i = 0; i < rows; ++i) {
    view_.rowHeights.push_back(heightForRowAtIndexPath(i));
    view_.contentHeight += view_.rowHeights.back();
  }
  // Five 75-point rows in a 300-point frame allow offsets from 0 to 75.
  const double maxOffset = std::max(0.0, view_.contentHeight - view_.frame.height);
  view_.contentOffset = std::clamp(view_.contentOffset, 0.0, maxOffset);
  view_.visibleCells.clear();
  double y = 0;
  const double top = view_.contentOffset, bottom = view_.contentOffset + view_.frame.height;
  for (int i = 0; i < rows; ++i) {
    const double h = view_.rowHeights[static_cast<std::size_t>(i)];
    // A row is built only if it overlaps [top, bottom). At offset 75, the first row (0–75) is
    // skipped and the rows from 75 to 375 are built.
    if (y + h > top && y < bottom) {
      if (auto cell = cellForRowAtIndexPath(i)) {
        // Cell y is in content coordinates, not screen coordinates.
        cell->frame.y = y;
        view_.visibleCells.push_back(std::move(*cell));
      }
    }
    // The pass stops at the first row that starts at or below the bottom edge.
    if (y >= bottom) break;
    y += h;
  }
  context_.changed(BoxScreen::Main, "list");
}

void AppPushConversationViewController::scrollTo(double offset) {
  view_.contentOffset = offset;
  reloadData();
}

void AppPushConversationViewController::didSelectRowAtIndexPath(int row) {
  guarded(context_.env.log, kFailSelect, [&] {
    const auto code = rowText(row, column::kMsgCode);
    if (!code) return;
    const auto title = rowText(row, column::kTitle).value_or("");
    const auto type = rowText(row, column::kMsgType).value_or("");
    // Recording the code keeps the look when reloadData rebuilds this row's cell.
    selectedCode_ = code;
    for (auto& cell : view_.visibleCells)
      if (cell.row == row) {
        // A temporary cell view is wrapped around a copy so setSelect can recolour it, and the
        // result is written back.
        AppPushConversationCellView look(context_);
        look.view() = cell;
        look.setSelect(true);
        cell = look.view();
      }
    context_.changed(BoxScreen::Main, "cell " + std::to_string(row));
    // Any earlier pending deselect is cancelled, so only the latest tap's timer runs.
    if (deselectTimer_) context_.env.loop.cancel(*deselectTimer_);
    deselectTimer_ = context_.env.loop.postDelayed(kHighlight, [this, alive = alive_] {
      if (!*alive) return;
      deselectTimer_.reset();
      deSelectCell();
    });
    // The chat opens after the highlight is scheduled. Only the delegate sees the group code,
    // title and type.
    if (delegate_) delegate_->startChatFromConversation(*code, title, type);
  });
}

void AppPushConversationViewController::deSelectCell() {
  guarded(context_.env.log, kFailDeselect, [&] {
    // With nothing selected there is nothing to recolour.
    if (!selectedCode_) return;
    selectedCode_.reset();
    for (auto& cell : view_.visibleCells) {
      if (!cell.selected) continue;
      AppPushConversationCellView look(context_);
      look.view() = cell;
      look.setSelect(false);
      cell = look.view();
      context_.changed(BoxScreen::Main, "cell " + std::to_string(cell.row));
    }
  });
}

bool AppPushConversationViewController::commitEditingStyleDelete(int row) {
  return guarded(context_.env.log, kFailDelete, false, [&] {
    const auto code = rowText(row, column::kMsgCode);
    if (!code) return false;
    // The delete condition is the group condition template filled with the group code.
    const std::string condition = sqlFill(text::kGroupCondition, {*code});
    // The group and its messages go together or not at all.
    const bool deleted = context_.database.transaction([&] {
      return context_.database.deleteMsgGrp(condition) && context_.database.deleteMsg(condition);
    });
    if (!deleted) {
      context_.env.log.f(text::kLogDeleteFailed, *code);
      return false;
    }
    bool none = false;
    {
      std::lock_guard lock(lock_);
      // The bound is checked again under the lock before erasing.
      if (static_cast<std::size_t>(row) < arrConversationList_.size())
        arrConversationList_.erase(arrConversationList_.begin() + row);
      none = arrConversationList_.empty();
    }
    if (none) showNoData(true);
    // The selection is dropped if the deleted group held it.
    if (selectedCode_ == code) selectedCode_.reset();
    reloadData();
    // The unread summary is recomputed after the list has been rebuilt.
    if (delegate_) delegate_->resetMsgCnt();
    return true;
  });
}

void AppPushConversationViewController::showProgress(const std::string& text, bool spinner) {
  view_.progress.shown = true;
  view_.progress.text = text;
  view_.progress.spinner = spinner;
  context_.changed(BoxScreen::Main, "progress");
}

void AppPushConversationViewController::removeProgress() {
  if (!view_.progress.shown) return;
  // Hides the overlay and clears its text and spinner, keeping its frame.
  view_.progress = ActivityOverlay{false, view_.progress.frame, "", false};
  context_.changed(BoxScreen::Main, "progress");
}

// Rebuilding the table re-runs setTheme on every visible cell.
void AppPushConversationViewController::setTheme() { reloadData(); }

}  // namespace norva::pms::box
