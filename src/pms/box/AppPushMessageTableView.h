// AppPushMessageTableView: the conversation's table — the messages of one group
// newest first, date lines between the days, each row's height from the real
// text layout, the rows on screen made into bubbles, and pull to refresh at both
// ends (65 points past an end and let go).
//
// Heights: a row's text is measured once; the answer is kept for as long as the
// table's width stays, so appending a page measures only the new rows and
// scrolling never measures again.
//
// Owned by the conversation screen (AppPushMessageViewController). Main thread
// only. The rows change only under the list's own lock; dates and heights are
// worked out and the table rebuilt after it is released.
#pragma once

#include "platform/Value.h"
#include "pms/box/AppPushBubbleCellView.h"
#include "pms/box/BoxContext.h"
#include "pms/box/OvelaRefreshTableView.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace norva::pms::box {

class AppPushMessageTableViewDelegate {
 public:
  virtual ~AppPushMessageTableViewDelegate() = default;
  virtual void refreshPage() {}
  virtual void morePage() {}
  virtual void pressBubbleImageview(const std::string& /*attachId*/, const std::string& /*imagePath*/) {}
};

class AppPushMessageTableView final : public AppPushBubbleImageCellDelegate {
 public:
  // How far past an end a pull must go, and the inset that keeps a loading
  // refresh view in sight.
  static constexpr double kTrigger = 65;
  static constexpr double kLoadingInset = 60;
  static constexpr double kRichHeight = 1036;
  static constexpr double kTextFontSize = 14.3;

  AppPushMessageTableView(BoxContext& context, AppPushMessageTableViewDelegate* delegate);
  ~AppPushMessageTableView() override;
  AppPushMessageTableView(const AppPushMessageTableView&) = delete;
  AppPushMessageTableView& operator=(const AppPushMessageTableView&) = delete;

  // The table's frame in its screen; a new width measures the texts again.
  void setViewSize(const Rect& frame);

  void setTableList(const std::optional<Value>& rows);
  void addTableList(const std::optional<Value>& rows);
  void removeTableList();
  bool haveList();
  // "MSG_ID" of the oldest loaded message (the last row that is neither "B" nor
  // a date line); none when there is none.
  std::optional<std::string> getMinID();

  void calcDateLine();
  void calcCellHeight();
  void repositionRefreshHeaderView();
  void dataSourceDidFinishLoadingNewData();
  // The larger of the content's height and the table's.
  double tableViewHeight() const;
  // How far the end is from the bottom of the view at this offset; negative
  // when pulled past the end.
  double endOfTableView(double offset) const;

  // Scrolling as the platform reports it.
  void scrollViewWillBeginDragging();
  void scrollViewDidScroll(double offset);
  void scrollViewDidEndDragging();
  // A whole drag: from where the table is to `offset`, then let go.
  void drag(double offset);

  // Gestures on rows (index in the row list, date lines included).
  void scrollStrip(int row, double offset);
  bool pressImage(int row, std::size_t index);
  bool openLink(int row, std::size_t index);
  void touchImageCell(const std::string& attachId, const std::string& url) override;

  const MessageTableView& viewModel();
  // Any row as a cell would show it (for state dumps); none past the end.
  std::optional<MessageRow> rowView(int row);
  const Value& tableDataList() const { return tableDataList_; }
  const std::vector<double>& tableDataHeightList() const { return tableDataHeightList_; }
  // Texts measured so far through the TextMeasure port.
  std::size_t measureCount() const { return measured_; }
  bool reloading() const { return reloading_; }
  bool downloading() const;

 private:
  void changeRows(const std::optional<Value>& rows, bool append);
  double textHeightOf(const Value& row);
  double heightOf(const Value& row);
  void reloadData();
  void layoutVisibleRows();
  MessageRow makeRow(int index, bool keepCell);
  void settle();
  void setInset(EdgeInsets inset, double seconds);
  std::string cellKey(int index) const;

  BoxContext& context_;
  AppPushMessageTableViewDelegate* delegateList_;
  mutable std::recursive_mutex lock_;  // guards tableDataList_
  Value tableDataList_ = Value::array();
  std::vector<double> tableDataHeightList_;
  std::vector<double> tops_;
  std::unordered_map<std::string, double> textHeights_;
  std::size_t measured_ = 0;
  std::map<std::string, std::unique_ptr<AppPushBubbleImageCellView>> imageCells_;

  MessageTableView view_;
  OvelaRefreshTableView refreshHeaderView_;
  OvelaRefreshTableView refreshFooterView_;
  bool reloading_ = false;
  bool reloadingHeader_ = false;
  bool reloadingFooter_ = false;
  bool dragging_ = false;
};

}  // namespace norva::pms::box
