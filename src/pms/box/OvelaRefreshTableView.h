// OvelaRefreshTableHeaderView and OvelaRefreshTableFooterView: the
// pull-to-refresh views above the first row (newer messages) and below the last
// (older messages) of the conversation — their three states, texts, arrow and
// spinner, and the "Last Updated" time they keep in the preferences.
//
// Owned by the conversation's table. Main thread only.
#pragma once

#include "pms/box/BoxContext.h"
#include "pms/box/BoxViewModel.h"

namespace norva::pms::box {

class OvelaRefreshTableView {
 public:
  enum class Edge { Header, Footer };
  // States as the table reads them.
  static constexpr int kPulling = 0;  // pulled past the trigger: "release" text, arrow turned
  static constexpr int kNormal = 1;   // "pull" text, arrow as it is, no spinner
  static constexpr int kLoading = 2;  // "loading" text, spinner, no arrow

  OvelaRefreshTableView(Edge edge, BoxContext& context);

  Edge edge() const { return edge_; }
  int state() const { return view_.state; }
  void setState(int state);
  // Now as "Last Updated: yyyy.MM.dd a h:mm", shown, stored under the view's
  // key and flushed.
  void refreshLastUpdatedDate();
  void setFrame(const Rect& frame) { view_.frame = frame; }

  const RefreshView& view() const { return view_; }

 private:
  const char* key() const;

  Edge edge_;
  BoxContext& context_;
  RefreshView view_;
};

}  // namespace norva::pms::box
