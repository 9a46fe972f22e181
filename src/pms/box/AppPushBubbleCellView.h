// The row views of the conversation: AppPushBubbleCommonCellView (a text
// bubble), AppPushBubbleImageCellView (a text bubble with a strip of attached
// images) and AppPushDateLineCellView (the day above the first message of a day).
// Each fills a MessageRow view model for one row of the table.
//
// Made and owned by the conversation's table for the rows it shows. Main thread
// only. An image bubble owns its thumbnail buttons; letting it go cancels their
// downloads.
#pragma once

#include "platform/Value.h"
#include "pms/box/BoxContext.h"
#include "pms/box/BoxViewModel.h"
#include "pms/image/OvelaImageButtonView.h"

#include <memory>
#include <string>
#include <vector>

namespace norva::pms::box {

// Room around a bubble's text: a row is "text height + 55" high.
inline constexpr double kBubbleTextInset = 20;
inline constexpr double kBubbleTextTop = 30;
inline constexpr double kBubbleExtra = 55;
// An image bubble adds the strip: "text height + 175".
inline constexpr double kImageStripExtra = 120;
inline constexpr double kImageButtonHeight = 100;
inline constexpr double kImageButtonGap = 10;
// The most text a bubble lays out and shows; the stored message keeps all of it.
inline constexpr std::size_t kMaxBubbleText = 20000;
// The most images one bubble shows.
inline constexpr std::size_t kMaxStripImages = 100;

// What a bubble shows of a message text: valid UTF-8, at most kMaxBubbleText bytes.
std::string bubbleText(const Value& row);

class AppPushDateLineCellView {
 public:
  static constexpr double kHeight = 30;
  AppPushDateLineCellView(BoxContext& context, double width);
  void setData(const Value& row);
  const MessageRow& view() const { return view_; }

 private:
  BoxContext& context_;
  MessageRow view_;
};

class AppPushBubbleCommonCellView {
 public:
  AppPushBubbleCommonCellView(BoxContext& context, double width);
  virtual ~AppPushBubbleCommonCellView() = default;

  virtual void setData(const Value& row, double height);
  // The read or unread look: plain bubble and grey time, or the themed "new"
  // bubble and a white time.
  void drawBubble();

  const MessageRow& view() const { return view_; }
  MessageRow& view() { return view_; }
  double tvBubbleHeight() const { return tvBubbleHeight_; }

 protected:
  BoxContext& context_;
  MessageRow view_;
  double width_;
  double tvBubbleHeight_ = 0;
  std::string themeStatus_;
};

class AppPushBubbleImageCellDelegate {
 public:
  virtual ~AppPushBubbleImageCellDelegate() = default;
  virtual void touchImageCell(const std::string& attachId, const std::string& url) = 0;
};

class AppPushBubbleImageCellView final : public AppPushBubbleCommonCellView {
 public:
  AppPushBubbleImageCellView(BoxContext& context, double width, AppPushBubbleImageCellDelegate* delegate);
  ~AppPushBubbleImageCellView() override;

  // The text bubble, plus one thumbnail button per part of "ATTACH_INFO"
  // (split at ","; empty parts are skipped), side by side in the strip. Buttons
  // load their image once they come into the strip's visible part.
  void setData(const Value& row, double height) override;
  // Off: the buttons stay unasked (a row described, not shown).
  void setLoadsImages(bool loads) { loadsImages_ = loads; }
  // The user scrolled the strip sideways.
  void scrollStrip(double offset);
  // A tap on the strip's image `index`.
  void pressImage(std::size_t index);
  // The view model with the buttons' current looks.
  const MessageRow& view();
  bool downloading() const;
  std::size_t buttonCount() const { return buttons_.size(); }

 private:
  void loadVisibleButtons();

  AppPushBubbleImageCellDelegate* delegate_;
  std::vector<std::unique_ptr<OvelaImageButtonView>> buttons_;
  std::vector<bool> asked_;
  bool loadsImages_ = true;
};

}  // namespace norva::pms::box
