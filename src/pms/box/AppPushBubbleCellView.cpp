/*
 * Builds the view models for the conversation's rows: a date line, a text bubble and an image
 * bubble. The date line and the text bubble read a database row (a Value object) as text and
 * format its REG_DATE through AppPushUtil::calcDate. The text bubble then picks its read or unread
 * look in drawBubble. The image bubble runs the text bubble's setData first, shrinks the text
 * frame, and lays a strip of thumbnail buttons from ATTACH_INFO below it. Those buttons are asked
 * for their images only when they come near the strip's visible part. Each step runs under guarded
 * with its own failure text.
 */
#include "pms/box/AppPushBubbleCellView.h"

#include "platform/Guard.h"
#include "pms/AppPushUtil.h"
#include "pms/box/BoxTexts.h"
#include "pms/box/BoxText.h"
#include "pms/database/MessageColumns.h"

namespace norva::pms::box {
namespace {

constexpr char kFailDateLine[] = "PMS Exception at AppPushDateLineCellView setCellFrame : %@";
constexpr char kFailCommonSetData[] = "PMS Exception at AppPushBubbleCommonCellView setData : %@";
constexpr char kFailDraw[] = "PMS Exception at AppPushBubbleCommonCellView drawRect : %@";
constexpr char kFailImageSetData[] = "PMS Exception at AppPushBubbleImageCellView setData : %@";

constexpr double kBubbleInsetX = 10, kBubbleInsetY = 5;
constexpr double kBubbleCapLeft = 150, kBubbleCapTop = 37;
constexpr double kDateX = 15, kDateY = 6, kDateHeight = 20;
constexpr double kStripGap = 10;

// Yields "" for a row that is not an object and for a column that memberText gives no text for, so
// callers never see an absent value.
std::string textOf(const Value& row, const char* column) {
  if (!row.is_object()) return "";
  return memberText(row, column).value_or("");
}

}  // namespace

// A string message is cut to its first kMaxBubbleText bytes and passed through validUtf8. Any
// other kind of value goes through memberText instead.
std::string bubbleText(const Value& row) {
  if (!row.is_object()) return "";
  auto it = row.find(column::kMsg);
  // Read in place: a message may be megabytes long, and only its head is shown.
  if (it != row.end() && it->is_string()) return validUtf8(utf8Prefix(it->get_ref<const std::string&>(), kMaxBubbleText));
  return textOf(row, column::kMsg);
}

// --- date line ---------------------------------------------------------------------------

AppPushDateLineCellView::AppPushDateLineCellView(BoxContext& context, double width) : context_(context) {
  view_.kind = RowKind::DateLine;
  view_.msgType = "DATE_LINE";
  view_.height = kHeight;
  // The background line spans the full cell width and the 30-point height.
  view_.lineImage = ImageView{{0, 0, width, kHeight}, text::kDateLineBg, false, 160, 1};
  view_.lblDate = LabelView{{0, 0, width, kHeight}, "", 12, false, colors::kGrey, colors::kClear, TextAlign::Center};
}

// A REG_DATE that calcDate cannot turn into a day leaves the label empty rather than keeping the
// previous row's text.
void AppPushDateLineCellView::setData(const Value& row) {
  guarded(context_.env.log, kFailDateLine, [&] {
    const std::string regDate = textOf(row, column::kRegDate);
    // No locale and no symbols: the Korean locale's own.
    auto day = AppPushUtil::calcDate(context_.env.log, regDate, text::kRegDateFormat, text::kDateLineFormat,
                                     std::nullopt, std::nullopt, std::nullopt);
    view_.lblDate.text = day.value_or("");
  });
}

// --- text bubble -------------------------------------------------------------------------------

AppPushBubbleCommonCellView::AppPushBubbleCommonCellView(BoxContext& context, double width)
    : context_(context), width_(width) {
  view_.kind = RowKind::TextBubble;
  themeStatus_ = context_.theme();
}

// view_.height must be set before drawBubble runs, since the bubble frame is derived from it.
void AppPushBubbleCommonCellView::setData(const Value& row, double height) {
  guarded(context_.env.log, kFailCommonSetData, [&] {
    view_.msgId = textOf(row, column::kMsgId);
    view_.msgType = textOf(row, column::kMsgType);
    view_.height = height;
    const std::string body = bubbleText(row);
    auto time = AppPushUtil::calcDate(context_.env.log, textOf(row, column::kRegDate), text::kRegDateFormat,
                                      text::kTimeOfDay, std::nullopt, text::kAm, text::kPm);
    // Only an exact match with column::kRead counts as read. A missing READ_YN column shows the
    // unread look.
    view_.isRead = textOf(row, column::kReadYn) == column::kRead;
    // A 155-point row leaves 100 points of text. A row shorter than 55 points gives 0, never a
    // negative height.
    tvBubbleHeight_ = std::max(0.0, height - kBubbleExtra);
    view_.tvBubble = LabelView{{kBubbleTextInset, kBubbleTextTop, width_ - 2 * kBubbleTextInset, tvBubbleHeight_},
                               body, 14, false, colors::kDarkGrey, colors::kClear, TextAlign::Left};
    // This label is rebuilt with its default colour, so drawBubble must come after it to give it
    // the read or unread colour.
    view_.lblDate = LabelView{{kDateX, kDateY, width_ - 2 * kDateX, kDateHeight}, time.value_or(""), 12};
    view_.links = detectLinks(body);
    drawBubble();
  });
}

void AppPushBubbleCommonCellView::drawBubble() {
  guarded(context_.env.log, kFailDraw, [&] {
    // The bubble is inset 10 points left and right and 5 points top and bottom. A 320 by 155 cell
    // gives a 300 by 145 bubble.
    view_.bubbleImage.frame = {kBubbleInsetX, kBubbleInsetY, width_ - 2 * kBubbleInsetX,
                               std::max(0.0, view_.height - 2 * kBubbleInsetY)};
    view_.bubbleImage.capLeft = kBubbleCapLeft;
    view_.bubbleImage.capTop = kBubbleCapTop;
    if (view_.isRead) {
      view_.bubbleImage.image = text::kMsgBoxBg;
      view_.lblDate.color = colors::kGrey;
    } else {
      // Unread messages take the theme's variant of the "new" bubble image.
      view_.bubbleImage.image = context_.themed(text::kMsgBoxBgNew);
      view_.lblDate.color = colors::kWhite;
    }
  });
}

// --- image bubble --------------------------------------------------------------------------------

AppPushBubbleImageCellView::AppPushBubbleImageCellView(BoxContext& context, double width,
                                                       AppPushBubbleImageCellDelegate* delegate)
    : AppPushBubbleCommonCellView(context, width), delegate_(delegate) {
  // The base constructor set TextBubble; this kind replaces it.
  view_.kind = RowKind::ImageBubble;
}

AppPushBubbleImageCellView::~AppPushBubbleImageCellView() {
  // Each button's download is reported as stopped to the context before the buttons are destroyed
  // with the cell.
  for (auto& b : buttons_) context_.noteDownload(b.get(), false);
}

void AppPushBubbleImageCellView::setData(const Value& row, double height) {
  // Runs outside this cell's guard, so the text, time and look are set even if building the strip
  // fails.
  AppPushBubbleCommonCellView::setData(row, height);
  guarded(context_.env.log, kFailImageSetData, [&] {
    // Old buttons are reported as not downloading before they are dropped. buttons_, asked_ and
    // view_.images are rebuilt together so their indices stay aligned.
    for (auto& b : buttons_) context_.noteDownload(b.get(), false);
    buttons_.clear();
    asked_.clear();
    view_.images.clear();
    view_.kind = RowKind::ImageBubble;
    // The text keeps its own height; the strip takes the 120 points below it.
    const double textHeight = std::max(0.0, height - kBubbleExtra - kImageStripExtra);
    view_.tvBubble.frame.height = textHeight;
    const double stripWidth = width_ - 2 * kBubbleTextInset;
    // The strip starts 10 points below the text. With 100 points of text, y = 30 + 100 + 10 = 140,
    // and the strip is the cell width less 40.
    view_.strip = {kBubbleTextInset, kBubbleTextTop + textHeight + kStripGap, stripWidth, kImageButtonHeight};
    view_.stripOffset = 0;

    std::vector<std::string> parts;
    const std::string info = textOf(row, column::kAttachInfo);
    std::size_t named = 0;
    // Running while start <= size keeps the part after the last comma. For example, "a, ,b,"
    // yields a and b, while the blank part and the empty tail are skipped.
    for (std::size_t start = 0; start <= info.size();) {
      const std::size_t comma = std::min(info.find(',', start), info.size());
      std::string part = info.substr(start, comma - start);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.pop_back();
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.erase(part.begin());
      if (!part.empty()) {
        ++named;
        // named counts every non-empty part, but only the first kMaxStripImages are kept.
        if (parts.size() < kMaxStripImages) parts.push_back(std::move(part));
      }
      start = comma + 1;
    }
    if (named > parts.size()) context_.env.log.f(text::kLogTooManyImages, view_.msgId, named, kMaxStripImages);

    // Two buttons fill the strip's width. A 280-point strip gives buttons (280 - 10) / 2 = 135
    // points wide.
    const double buttonWidth = (stripWidth - kImageButtonGap) / 2;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Frames are relative to the strip: with 135-point buttons they start at x = 0, 145, 290 and
      // so on.
      const Rect frame{static_cast<double>(i) * (buttonWidth + kImageButtonGap), 0, buttonWidth,
                       kImageButtonHeight};
      auto button = std::make_unique<OvelaImageButtonView>(frame, context_.cache, context_.downloads);
      // The same part serves as both the button's index and its URL.
      button->setStrIndex(parts[i]);
      button->setStrURL(parts[i]);
      button->setBackgroundImage(text::kPhotoFrame);
      OvelaImageButtonView* raw = button.get();
      // The change key names the message and the button, for example "image 42.1".
      const std::string part = "image " + view_.msgId + "." + std::to_string(i);
      // The callback captures this and the raw button pointer. The button is owned by buttons_,
      // which is cleared in setData and in the destructor.
      button->setOnChange([this, raw, part] {
        context_.noteDownload(raw, raw->iDownloader() && raw->iDownloader()->running());
        context_.changed(BoxScreen::Message, part);
      });
      view_.images.push_back(StripImage{parts[i], frame, std::nullopt});
      buttons_.push_back(std::move(button));
      asked_.push_back(false);
    }
    // Total width is n buttons less the trailing gap: three 135-point buttons give 3 × 145 − 10 =
    // 425.
    view_.stripContentWidth =
        parts.empty() ? 0 : static_cast<double>(parts.size()) * (buttonWidth + kImageButtonGap) - kImageButtonGap;
    // Loads whatever is visible at offset 0.
    loadVisibleButtons();
  });
}

void AppPushBubbleImageCellView::loadVisibleButtons() {
  // With loading off, neither this pass nor later scrolls ask any button. Turning it back on takes
  // effect at the next scroll or setData.
  if (!loadsImages_) return;
  // What is on screen, and one button either side, so a flick finds it loading.
  const double margin = (view_.strip.width - kImageButtonGap) / 2 + kImageButtonGap;
  // At offset 0 the window is [-145, 425). The buttons at x = 0, 145 and 290 are asked, and the
  // one at 435 is not.
  const double left = view_.stripOffset - margin, right = view_.stripOffset + view_.strip.width + margin;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const Rect& f = view_.images[i].frame;
    // asked_ makes setImageData run at most once per button for each setData.
    if (asked_[i] || f.x + f.width <= left || f.x >= right) continue;
    asked_[i] = true;
    buttons_[i]->setImageData();
    context_.noteDownload(buttons_[i].get(), buttons_[i]->iDownloader() && buttons_[i]->iDownloader()->running());
  }
}

void AppPushBubbleImageCellView::scrollStrip(double offset) {
  // With a 425-point content width and a 280-point strip, the offset stays within 0 to 145.
  // Content narrower than the strip pins it at 0.
  const double maxOffset = std::max(0.0, view_.stripContentWidth - view_.strip.width);
  view_.stripOffset = std::clamp(offset, 0.0, maxOffset);
  loadVisibleButtons();
}

void AppPushBubbleImageCellView::pressImage(std::size_t index) {
  // Out-of-range taps and taps with no delegate do nothing.
  if (index >= buttons_.size() || !delegate_) return;
  delegate_->touchImageCell(buttons_[index]->strIndex(), buttons_[index]->strURL());
}

// Refreshes each asked button's current look on every call. Unasked buttons show none.
const MessageRow& AppPushBubbleImageCellView::view() {
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    view_.images[i].button = asked_[i] ? std::optional<ImageButtonViewModel>(buttons_[i]->viewModel()) : std::nullopt;
  return view_;
}

// True as soon as any button has a downloader that is running.
bool AppPushBubbleImageCellView::downloading() const {
  for (const auto& b : buttons_)
    if (b->iDownloader() && b->iDownloader()->running()) return true;
  return false;
}

}  // namespace norva::pms::box
