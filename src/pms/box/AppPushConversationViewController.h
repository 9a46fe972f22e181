// AppPushConversationViewController: the message box's list of conversations —
// one row per message group as the store returns them (newest "REG_DATE" first),
// the empty text, the tap highlight, swipe to delete, and the certification
// overlay drawn over it.
//
// Owned by the message box's root view (AppPushMainView). Main thread only. The
// rows change only under the list's own lock; the table is rebuilt after it is
// released.
#pragma once

#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "pms/box/AppPushConversationCellView.h"
#include "pms/box/BoxContext.h"
#include "pms/box/BoxViewModel.h"

#include <mutex>
#include <optional>
#include <string>

namespace norva::pms::box {

class AppPushConversationViewDelegate {
 public:
  virtual ~AppPushConversationViewDelegate() = default;
  virtual void startChatFromConversation(const std::string& groupCode, const std::string& title,
                                         const std::string& msgType) = 0;
  virtual void resetMsgCnt() = 0;
};

class AppPushConversationViewController {
 public:
  // How long a tapped row keeps its selected look.
  static constexpr RunLoop::Duration kHighlight = std::chrono::milliseconds(300);

  AppPushConversationViewController(BoxContext& context, AppPushConversationViewDelegate* delegate);
  ~AppPushConversationViewController();
  AppPushConversationViewController(const AppPushConversationViewController&) = delete;
  AppPushConversationViewController& operator=(const AppPushConversationViewController&) = delete;

  void setFrame(const Rect& frame);

  void loadProcess();
  // Every group from the store, then setList.
  void loadList();
  // Shows the empty text for absent or empty rows; replaces the rows.
  void setList(const std::optional<Value>& rows);
  void addList(const Value& rows);
  void resetProcess();
  void showNoData(bool show);

  // The table's data source and delegate.
  int numberOfRowsInSection();
  double heightForRowAtIndexPath(int row);
  // The cell of a row, made as the table makes it; none for a row that does not exist.
  std::optional<ConversationCell> cellForRowAtIndexPath(int row);
  void didSelectRowAtIndexPath(int row);
  void deSelectCell();
  // Swipe to delete: the group and all its messages leave the store together, the
  // row leaves the list, the unread summary is recomputed. False (and nothing
  // changed) when the row does not exist or the store refused.
  bool commitEditingStyleDelete(int row);
  // The user scrolled the list to this offset.
  void scrollTo(double offset);

  // Progress overlay over the list.
  void showProgress(const std::string& text, bool spinner);
  void removeProgress();

  const ConversationListView& viewModel() const { return view_; }
  std::size_t rowCount() const { return arrConversationList_.size(); }

 private:
  void reloadData();
  void setTheme();
  std::optional<std::string> rowText(int row, const char* column) const;

  BoxContext& context_;
  AppPushConversationViewDelegate* delegate_;
  mutable std::recursive_mutex lock_;  // guards arrConversationList_
  Value arrConversationList_ = Value::array();
  ConversationListView view_;
  std::optional<std::string> selectedCode_;
  std::optional<RunLoop::TimerId> deselectTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva::pms::box
