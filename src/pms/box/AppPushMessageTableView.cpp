/*
 * Keeps one group's message rows as a JSON array and turns them into a scrolling table model. New
 * rows go through changeRows, which stores them under the list lock and then rebuilds date lines,
 * row heights, row tops and the visible rows, in that order. The height list and tops_ must have
 * one entry per row before any row is built. Image bubbles are the only cells kept between
 * layouts, keyed by message id and only while on screen. Scroll callbacks move the two refresh
 * views through normal, pulling and loading and ask the delegate for pages;
 * dataSourceDidFinishLoadingNewData returns everything to rest.
 */
#include "pms/box/AppPushMessageTableView.h"

#include "platform/Guard.h"
#include "pms/PushNotificationNames.h"
#include "pms/box/BoxText.h"
#include "pms/database/MessageColumns.h"

#include <algorithm>
#include <functional>

namespace norva::pms::box {
namespace {

constexpr char kFailCalcDateLine[] = "PMS Exception at AppPushMessageTableView calcDateLine : %@";
constexpr char kFailCalcCellHeight[] = "PMS Exception at AppPushMessageTableView calcCellHeight : %@";
constexpr char kFailSetTableList[] = "PMS Exception at AppPushMessageTableView setTableList : %@";
constexpr char kFailAddTableList[] = "PMS Exception at AppPushMessageTableView addTableList : %@";
constexpr char kFailRemoveTableList[] = "PMS Exception at AppPushMessageTableView removeTableList : %@";
constexpr char kFailHaveList[] = "PMS Exception at AppPushMessageTableView haveList : %@";
constexpr char kFailGetMinId[] = "PMS Exception at AppPushMessageTableView getMinID : %@";
constexpr char kFailCell[] = "PMS Exception at AppPushMessageTableView cellForRowAtIndexPath : %@";
constexpr char kFailScroll[] = "PMS Exception at AppPushMessageTableView scrollViewDidScroll : %@";
constexpr char kFailEndDragging[] = "PMS Exception at AppPushMessageTableView scrollViewDidEndDragging : %@";
constexpr char kFailFinish[] = "PMS Exception at AppPushMessageTableView dataSourceDidFinishLoadingNewData : %@";

constexpr char kDateLine[] = "DATE_LINE";
constexpr char kTypeB[] = "B";
constexpr double kInsetShowSeconds = 0.2;
constexpr double kInsetHideSeconds = 0.3;

// Points at a column's string without copying it. Gives null for a non-object row, a missing
// column or a non-string value, so callers fall back to memberText.
const std::string* textRef(const Value& row, const char* column) {
  if (!row.is_object()) return nullptr;
  auto it = row.find(column);
  return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string typeOf(const Value& row) {
  if (const auto* t = textRef(row, column::kMsgType)) return *t;
  return row.is_object() ? memberText(row, column::kMsgType).value_or("") : "";
}

std::string regDateOf(const Value& row) {
  if (const auto* t = textRef(row, column::kRegDate)) return *t;
  return row.is_object() ? memberText(row, column::kRegDate).value_or("") : "";
}

// A date line is a made-up row holding only the type marker and the registration date it
// announces, so the height and cell code can treat it like any other row.
Value dateLineRow(const Value& row) {
  Value line = Value::object();
  line[column::kMsgType] = kDateLine;
  line[column::kRegDate] = regDateOf(row);
  return line;
}

}  // namespace

AppPushMessageTableView::AppPushMessageTableView(BoxContext& context, AppPushMessageTableViewDelegate* delegate)
    : context_(context),
      delegateList_(delegate),
      refreshHeaderView_(OvelaRefreshTableView::Edge::Header, context),
      refreshFooterView_(OvelaRefreshTableView::Edge::Footer, context) {
  view_.background = colors::kPanelGrey;
  view_.separatorsHidden = true;
  view_.verticalIndicator = true;
  // Bubbles take the new theme at once, like every other view of the box.
  context_.env.notifications.addObserver(
      names::kNotiSetTheme,
      [this](const Notification&) {
        // Kept image cells redraw their bubbles in the new theme; every other cell is rebuilt by
        // reloadData.
        for (auto& [key, cell] : imageCells_) cell->drawBubble();
        reloadData();
      },
      this);
}

AppPushMessageTableView::~AppPushMessageTableView() { context_.env.notifications.removeObserver(this); }

void AppPushMessageTableView::setViewSize(const Rect& frame) {
  // Cached text heights and kept cells were laid out for the old width, so a width change drops
  // both. A change of height alone keeps them.
  if (frame.width != view_.frame.width) {
    textHeights_.clear();
    imageCells_.clear();
  }
  view_.frame = frame;
  calcCellHeight();
  reloadData();
}

void AppPushMessageTableView::setTableList(const std::optional<Value>& rows) {
  guarded(context_.env.log, kFailSetTableList, [&] { changeRows(rows, false); });
}

void AppPushMessageTableView::addTableList(const std::optional<Value>& rows) {
  guarded(context_.env.log, kFailAddTableList, [&] { changeRows(rows, true); });
}

void AppPushMessageTableView::changeRows(const std::optional<Value>& rows, bool append) {
  // Null, non-array or empty input is ignored entirely: the list, the heights and any running
  // refresh stay as they were.
  if (!rows || !rows->is_array() || rows->empty()) return;
  {
    // Only the change to the list runs under the lock; calcDateLine and calcCellHeight take the
    // recursive lock again themselves.
    std::lock_guard lock(lock_);
    if (!append) tableDataList_ = Value::array();
    for (const auto& r : *rows) tableDataList_.push_back(r);
  }
  calcDateLine();
  calcCellHeight();
  reloadData();
  repositionRefreshHeaderView();
  // Ends any pull-to-refresh that asked for these rows, resetting the inset and both refresh
  // views.
  dataSourceDidFinishLoadingNewData();
}

void AppPushMessageTableView::removeTableList() {
  guarded(context_.env.log, kFailRemoveTableList, [&] {
    {
      std::lock_guard lock(lock_);
      // The text-height cache is kept, so rows that come back are not measured again.
      tableDataList_ = Value::array();
    }
    tableDataHeightList_.clear();
    imageCells_.clear();
    reloadData();
  });
}

bool AppPushMessageTableView::haveList() {
  return guarded(context_.env.log, kFailHaveList, false, [&] {
    std::lock_guard lock(lock_);
    return !tableDataList_.empty();
  });
}

std::optional<std::string> AppPushMessageTableView::getMinID() {
  return guarded(context_.env.log, kFailGetMinId, std::optional<std::string>(),
                 [&]() -> std::optional<std::string> {
                   std::lock_guard lock(lock_);
                   // Walks from the end, where the oldest messages sit, and skips "B" rows and
                   // date lines. Returns the first remaining row's id, which is none when that row
                   // has no MSG_ID.
                   for (auto it = tableDataList_.rbegin(); it != tableDataList_.rend(); ++it) {
                     const std::string type = typeOf(*it);
                     if (type == kTypeB || type == kDateLine) continue;
                     return memberText(*it, column::kMsgId);
                   }
                   return std::nullopt;
                 });
}

void AppPushMessageTableView::calcDateLine() {
  guarded(context_.env.log, kFailCalcDateLine, [&] {
    std::lock_guard lock(lock_);
    // Existing date lines are stripped first, so running this again, for example after appending a
    // page, never doubles them.
    Value rows = Value::array();
    for (auto& r : tableDataList_)
      if (typeOf(r) != kDateLine) rows.push_back(std::move(r));
    Value out = Value::array();
    const std::size_t n = rows.size();
    // "B" rows pass through and get no date line. A date line goes before row 0, and after each
    // other row a date line for its successor is added when neither row is "B" and their days
    // differ. A change of day is therefore only seen between adjacent non-"B" rows. Example:
    // T(d1), T(d1), T(d2) becomes DL(d1), T, T, DL(d2), T.
    for (std::size_t i = 0; i < n; ++i) {
      if (typeOf(rows[i]) == kTypeB) {
        out.push_back(std::move(rows[i]));
        continue;
      }
      if (i == 0) out.push_back(dateLineRow(rows[i]));
      const std::string day(dayOf(regDateOf(rows[i])));
      Value next;
      if (i + 1 < n && typeOf(rows[i + 1]) != kTypeB && dayOf(regDateOf(rows[i + 1])) != day)
        next = dateLineRow(rows[i + 1]);
      out.push_back(std::move(rows[i]));
      if (!next.is_null()) out.push_back(std::move(next));
    }
    tableDataList_ = std::move(out);
  });
}

double AppPushMessageTableView::textHeightOf(const Value& row) {
  const std::string* msg = textRef(row, column::kMsg);
  const std::string id = row.is_object() ? memberText(row, column::kMsgId).value_or("") : "";
  // A stored message's text does not change under its id; rows without a usable
  // id are told apart by their text.
  std::string key = id + '\x1f' + std::to_string(msg ? msg->size() : 0);
  // The key is the id, a unit separator and the text length; a row with no id, or a "B" row, also
  // gets the text's hash. Example: id "42" with 10 characters keys as "42", separator, "10".
  if (id.empty() || typeOf(row) == kTypeB) key += '\x1f' + std::to_string(std::hash<std::string>{}(msg ? *msg : ""));
  if (auto it = textHeights_.find(key); it != textHeights_.end()) return it->second;
  // Text wraps inside the bubble's two insets. A frame narrower than both insets is measured at
  // width 0 rather than a negative width.
  const double width = std::max(0.0, view_.frame.width - 2 * kBubbleTextInset);
  const double h = context_.textMeasure.textHeight(bubbleText(row), FontSpec{kTextFontSize, false}, width);
  // Only cache misses are counted, so measureCount shows how many texts were actually laid out.
  ++measured_;
  textHeights_.emplace(std::move(key), h);
  return h;
}

double AppPushMessageTableView::heightOf(const Value& row) {
  const std::string type = typeOf(row);
  // Date lines and "H"/"L" rich rows have fixed heights and are never measured; "A" rows add the
  // image strip under their text.
  if (type == kDateLine) return AppPushDateLineCellView::kHeight;
  if (type == "H" || type == "L") return kRichHeight;
  if (type == "A") return textHeightOf(row) + kBubbleExtra + kImageStripExtra;
  // "T", and every other type ("B" included) as a text bubble.
  return textHeightOf(row) + kBubbleExtra;
}

void AppPushMessageTableView::calcCellHeight() {
  std::vector<double> heights;
  const bool ok = guarded(context_.env.log, kFailCalcCellHeight, false, [&] {
    std::lock_guard lock(lock_);
    heights.reserve(tableDataList_.size());
    for (const auto& r : tableDataList_) heights.push_back(heightOf(r));
    return true;
  });
  if (!ok) {
    // One entry per row whatever happened: a row whose height failed is 0 high.
    std::lock_guard lock(lock_);
    heights.resize(tableDataList_.size(), 0);
  }
  // reloadData and makeRow index this list by row, so it must be as long as tableDataList_.
  tableDataHeightList_ = std::move(heights);
}

// A table shorter than its frame counts as the frame's height, so the footer sits at the bottom of
// the view and a pull on a short list is measured from there.
double AppPushMessageTableView::tableViewHeight() const { return std::max(view_.contentHeight, view_.frame.height); }

double AppPushMessageTableView::endOfTableView(double offset) const {
  // Example: content 1000, frame 600 and offset 470 give 1000 - 600 - 470 = -70, past the 65-point
  // trigger.
  return tableViewHeight() - view_.frame.height - offset;
}

void AppPushMessageTableView::repositionRefreshHeaderView() {
  const double w = view_.frame.width, h = view_.frame.height;
  // The header fills one full view height just above the content (y = -h), so pulling down shows
  // its bottom edge first. The footer starts where the content, or the frame, ends.
  refreshHeaderView_.setFrame({0, -h, w, h});
  refreshFooterView_.setFrame({0, tableViewHeight(), w, h});
  view_.header = refreshHeaderView_.view();
  view_.footer = refreshFooterView_.view();
}

std::string AppPushMessageTableView::cellKey(int index) const {
  const Value& r = tableDataList_[static_cast<std::size_t>(index)];
  const auto id = memberText(r, column::kMsgId).value_or("");
  // Rows without an id are keyed by their position, so such a key follows the index, not the
  // message, when rows shift.
  return id.empty() ? "#" + std::to_string(index) : id;
}

MessageRow AppPushMessageTableView::makeRow(int index, bool keepCell) {
  return guarded(context_.env.log, kFailCell, MessageRow{}, [&]() -> MessageRow {
    std::lock_guard lock(lock_);
    const Value& r = tableDataList_[static_cast<std::size_t>(index)];
    const double h = tableDataHeightList_[static_cast<std::size_t>(index)];
    const double width = view_.frame.width;
    const std::string type = typeOf(r);
    MessageRow row;
    if (type == kDateLine) {
      AppPushDateLineCellView cell(context_, width);
      cell.setData(r);
      row = cell.view();
    } else if (type == "A") {
      // A kept cell is reused only while its height still matches the row's current height;
      // otherwise a new one is built. With keepCell false the cell loads no images and is thrown
      // away after use.
      const std::string key = cellKey(index);
      auto it = imageCells_.find(key);
      if (it != imageCells_.end() && it->second->view().height == h) {
        row = it->second->view();
      } else {
        auto cell = std::make_unique<AppPushBubbleImageCellView>(context_, width, this);
        cell->setLoadsImages(keepCell);
        cell->setData(r, h);
        row = cell->view();
        if (keepCell) imageCells_.insert_or_assign(key, std::move(cell));
      }
    } else {
      AppPushBubbleCommonCellView cell(context_, width);
      cell.setData(r, h);
      row = cell.view();
    }
    // Position and height come from tops_ and the height list, so reloadData must have run since
    // the rows last changed. If building fails, the guard returns a default MessageRow.
    row.row = index;
    row.y = tops_[static_cast<std::size_t>(index)];
    row.height = h;
    return row;
  });
}

void AppPushMessageTableView::reloadData() {
  std::size_t n = 0;
  {
    std::lock_guard lock(lock_);
    n = tableDataList_.size();
  }
  // If the heights fall behind the rows, zero-high rows are padded in so the loop below never
  // indexes past the list.
  if (tableDataHeightList_.size() != n) tableDataHeightList_.resize(n, 0);
  tops_.assign(n, 0);
  // Row tops are running sums of the heights. Example: heights 30, 80 and 120 give tops 0, 30 and
  // 110 and a content height of 230.
  double y = 0;
  for (std::size_t i = 0; i < n; ++i) {
    tops_[i] = y;
    y += tableDataHeightList_[i];
  }
  view_.contentHeight = y;
  view_.rowCount = n;
  layoutVisibleRows();
  context_.changed(BoxScreen::Message, "rows");
}

void AppPushMessageTableView::layoutVisibleRows() {
  const double top = view_.contentOffset, bottom = view_.contentOffset + view_.frame.height;
  std::map<std::string, std::unique_ptr<AppPushBubbleImageCellView>> keep;
  view_.visibleRows.clear();
  std::size_t n = 0;
  {
    std::lock_guard lock(lock_);
    n = tableDataList_.size();
  }
  // The first row on screen, found by halving: long conversations stay cheap.
  auto first = std::upper_bound(tops_.begin(), tops_.end(), top);
  // upper_bound finds the first row that starts below the top edge; stepping back one gives the
  // row that contains the edge. Example: tops 0, 30, 110 and offset 50 give row 1. A negative
  // offset starts at row 0.
  std::size_t i = first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin()) - 1;
  for (; i < n && tops_[i] < bottom; ++i) {
    // Skips a row that ends exactly at the top edge or above it.
    if (tops_[i] + tableDataHeightList_[i] <= top) continue;
    view_.visibleRows.push_back(makeRow(static_cast<int>(i), true));
    // makeRow with keepCell set has stored the image cell; moving it into keep marks it as still
    // on screen.
    if (typeOf(tableDataList_[i]) == "A") {
      const std::string key = cellKey(static_cast<int>(i));
      if (auto it = imageCells_.find(key); it != imageCells_.end()) keep.insert(imageCells_.extract(it));
    }
  }
  // Cells that left the screen go, and their downloads with them.
  imageCells_ = std::move(keep);
  view_.header = refreshHeaderView_.view();
  view_.footer = refreshFooterView_.view();
}

const MessageTableView& AppPushMessageTableView::viewModel() {
  // Thumbnails change under the rows as their images arrive.
  for (auto& row : view_.visibleRows) {
    if (row.kind != RowKind::ImageBubble) continue;
    if (auto it = imageCells_.find(cellKey(row.row)); it != imageCells_.end()) {
      const double y = row.y;
      const int index = row.row;
      // The row's index and position are put back, since the cell's own view does not carry the
      // table's.
      row = it->second->view();
      row.y = y;
      row.row = index;
    }
  }
  view_.reloading = reloading_;
  return view_;
}

std::optional<MessageRow> AppPushMessageTableView::rowView(int row) {
  // Bounded by tops_, that is, by the rows as of the last reloadData.
  if (row < 0 || static_cast<std::size_t>(row) >= tops_.size()) return std::nullopt;
  for (const auto& r : viewModel().visibleRows)
    if (r.row == row) return r;
  // A row that is off screen is built as a throwaway cell that starts no image download.
  return makeRow(row, false);
}

void AppPushMessageTableView::setInset(EdgeInsets inset, double seconds) {
  view_.contentInset = inset;
  view_.insetAnimationSeconds = seconds;
}

void AppPushMessageTableView::settle() {
  // Clamps the offset so the top inset stays in reach and scrolling stops at the content plus the
  // bottom inset; short content clamps to minOffset. Example: with a top inset of 60, offset -90
  // settles at -60.
  const double minOffset = -view_.contentInset.top;
  const double maxOffset = std::max(minOffset, view_.contentHeight + view_.contentInset.bottom - view_.frame.height);
  view_.contentOffset = std::clamp(view_.contentOffset, minOffset, maxOffset);
  layoutVisibleRows();
}

void AppPushMessageTableView::scrollViewWillBeginDragging() { dragging_ = true; }

void AppPushMessageTableView::scrollViewDidScroll(double offset) {
  guarded(context_.env.log, kFailScroll, [&] {
    view_.contentOffset = offset;
    // States change only during a drag and while no load runs, so scrolling never moves a loading
    // view. The header goes from normal to pulling past -65 and from pulling back to normal
    // between -65 and 0; the footer does the same with endOfTableView's distance.
    if (dragging_ && !reloading_) {
      const int header = refreshHeaderView_.state(), footer = refreshFooterView_.state();
      if (header == OvelaRefreshTableView::kPulling && offset > -kTrigger && offset < 0)
        refreshHeaderView_.setState(OvelaRefreshTableView::kNormal);
      else if (header == OvelaRefreshTableView::kNormal && offset < -kTrigger)
        refreshHeaderView_.setState(OvelaRefreshTableView::kPulling);
      const double end = endOfTableView(offset);
      if (footer == OvelaRefreshTableView::kPulling && end > -kTrigger && end < 0)
        refreshFooterView_.setState(OvelaRefreshTableView::kNormal);
      else if (footer == OvelaRefreshTableView::kNormal && end < -kTrigger)
        refreshFooterView_.setState(OvelaRefreshTableView::kPulling);
      if (refreshHeaderView_.state() != header) context_.changed(BoxScreen::Message, "header");
      if (refreshFooterView_.state() != footer) context_.changed(BoxScreen::Message, "footer");
    }
    // Layout and the scroll notice happen on every scroll, whether or not a drag is running.
    layoutVisibleRows();
    context_.changed(BoxScreen::Message, "scroll");
  });
}

void AppPushMessageTableView::scrollViewDidEndDragging() {
  guarded(context_.env.log, kFailEndDragging, [&] {
    dragging_ = false;
    const double offset = view_.contentOffset;
    // The header goes first. Once it sets reloading_, the footer check below fails, so one release
    // starts at most one load.
    if (offset <= -kTrigger && !reloading_) {
      reloadingHeader_ = true;
      refreshHeaderView_.setState(OvelaRefreshTableView::kLoading);
      setInset({kLoadingInset, 0}, kInsetShowSeconds);
      reloading_ = true;
      view_.header = refreshHeaderView_.view();
      context_.changed(BoxScreen::Message, "header");
      if (delegateList_) delegateList_->refreshPage();
    }
    if (endOfTableView(offset) <= -kTrigger && !reloading_) {
      reloadingFooter_ = true;
      refreshFooterView_.setState(OvelaRefreshTableView::kLoading);
      setInset({-kLoadingInset, 0}, kInsetShowSeconds);
      reloading_ = true;
      view_.footer = refreshFooterView_.view();
      context_.changed(BoxScreen::Message, "footer");
      // The delegate may load the rows before it returns (morePage does when older rows are
      // stored). dataSourceDidFinishLoadingNewData has then already reset the flags and the inset
      // before settle runs.
      if (delegateList_) delegateList_->morePage();
    }
    // The table springs back into its range (and the inset of a load now running).
    settle();
    context_.changed(BoxScreen::Message, "scroll");
  });
}

void AppPushMessageTableView::drag(double offset) {
  // A drag that starts while a load runs still moves the offset and the layout, but changes no
  // refresh state.
  scrollViewWillBeginDragging();
  scrollViewDidScroll(offset);
  scrollViewDidEndDragging();
}

void AppPushMessageTableView::dataSourceDidFinishLoadingNewData() {
  guarded(context_.env.log, kFailFinish, [&] {
    // All three flags are cleared together; the inset animates back only if one was set.
    reloading_ = false;
    reloadingHeader_ = false;
    reloadingFooter_ = false;
    if (view_.contentInset != EdgeInsets{}) setInset({}, kInsetHideSeconds);
    for (auto* v : {&refreshHeaderView_, &refreshFooterView_}) {
      // Only a view left off normal is reset, stamped with a new update time and announced.
      if (v->state() == OvelaRefreshTableView::kNormal) continue;
      v->setState(OvelaRefreshTableView::kNormal);
      v->refreshLastUpdatedDate();
      context_.changed(BoxScreen::Message, v->edge() == OvelaRefreshTableView::Edge::Header ? "header" : "footer");
    }
    settle();
  });
}

void AppPushMessageTableView::scrollStrip(int row, double offset) {
  // Acts only on a visible image row with a kept cell; anything else is ignored without notice.
  for (const auto& r : view_.visibleRows) {
    if (r.row != row || r.kind != RowKind::ImageBubble) continue;
    if (auto it = imageCells_.find(cellKey(row)); it != imageCells_.end()) {
      it->second->scrollStrip(offset);
      context_.changed(BoxScreen::Message, "strip " + std::to_string(row));
    }
  }
}

bool AppPushMessageTableView::pressImage(int row, std::size_t index) {
  for (const auto& r : view_.visibleRows) {
    if (r.row != row || r.kind != RowKind::ImageBubble) continue;
    auto it = imageCells_.find(cellKey(row));
    // Returns false for a row that is not on screen, has no kept cell, or has fewer buttons than
    // the index needs.
    if (it == imageCells_.end() || index >= it->second->buttonCount()) return false;
    it->second->pressImage(index);
    return true;
  }
  return false;
}

bool AppPushMessageTableView::openLink(int row, std::size_t index) {
  // Works for any row, visible or not, through rowView, and returns what the platform's external
  // open reports.
  auto r = rowView(row);
  if (!r || index >= r->links.size()) return false;
  return context_.env.ui.openExternally(r->links[index].url);
}

void AppPushMessageTableView::touchImageCell(const std::string& attachId, const std::string& url) {
  // Image cells report taps here, and the list delegate receives them unchanged.
  if (delegateList_) delegateList_->pressBubbleImageview(attachId, url);
}

bool AppPushMessageTableView::downloading() const {
  // Only on-screen image cells are checked, since cells that left the screen were dropped together
  // with their downloads.
  for (const auto& [key, cell] : imageCells_)
    if (cell->downloading()) return true;
  return false;
}

}  // namespace norva::pms::box
