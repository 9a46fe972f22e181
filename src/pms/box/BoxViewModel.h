// The message box's view models: everything a host needs to draw the box's
// screens, worked out in the core — frames in points (origin top left, in the
// coordinates of the screen's root view unless said otherwise), texts, colours,
// image names, which views are hidden. A host draws what it finds here and turns
// gestures into the controllers' operations; it decides nothing on its own.
//
// Plain values; the controllers own them and hand out const references that stay
// valid until the controller's next change (the BoxObserver call says when).
#pragma once

#include "pms/image/Image.h"
#include "pms/image/OvelaImageButtonView.h"

#include <optional>
#include <string>
#include <vector>

namespace norva::pms::box {

using Rect = ImageRect;

struct Rgb {
  int r = 0, g = 0, b = 0;
  double alpha = 1;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

namespace colors {
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
// The platform's grey (0.5 white) and dark grey (one third white).
inline constexpr Rgb kGrey{128, 128, 128};
inline constexpr Rgb kDarkGrey{85, 85, 85};
inline constexpr Rgb kClear{0, 0, 0, 0};
inline constexpr Rgb kSeparator{199, 199, 199};
// The conversation's table (234, 234, 234) and the settings and viewer
// backgrounds (0.9176470637321472 of white, the same grey).
inline constexpr Rgb kPanelGrey{234, 234, 234};
}  // namespace colors

enum class TextAlign { Left, Center, Right };

struct LabelView {
  Rect frame;
  std::string text;
  double fontSize = 17;  // the system font
  bool bold = false;
  Rgb color = colors::kBlack;
  Rgb background = colors::kClear;
  TextAlign align = TextAlign::Left;
  bool hidden = false;
};

// An image drawn over `frame`. With caps the image stretches: the left `capLeft`
// and top `capTop` points stay as they are, one column and row after them repeat.
struct ImageView {
  Rect frame;
  std::string image;  // artwork name, e.g. "PMS.bundle/images/green_header.png"
  bool hidden = false;
  double capLeft = 0;
  double capTop = 0;
};

struct ButtonView {
  Rect frame;
  std::string title;
  // Background images of the normal and highlighted (pressed) looks.
  std::string background;
  std::string backgroundHighlighted;
  // Check buttons: the image when not selected and when selected.
  std::string image;
  std::string imageSelected;
  bool selected = false;
  bool enabled = true;
  bool hidden = false;
  int tag = 0;
};

// Title image, title label and the buttons on it.
struct TitleBar {
  ImageView ivTitle;
  LabelView lblTitle;
  ButtonView left;                  // "Close" or "Back"
  std::optional<ButtonView> right;  // settings or "Save"
};

// The progress overlay (bezel): a text with or without a spinner over a view.
struct ActivityOverlay {
  bool shown = false;
  Rect frame;
  std::string text;
  bool spinner = false;
};

// --- message box (root) --------------------------------------------------------

// One row of the conversation list (AppPushConversationCellView), in the
// coordinates of its cell.
struct ConversationCell {
  int row = 0;
  std::string msgCode;
  std::string msgType;
  Rect frame;
  Rgb background = colors::kWhite;
  bool selected = false;
  LabelView lblTitle;
  LabelView lblMsg;
  LabelView lblTime;
  LabelView lblNewCount;
  ImageView ivNewCount;
  ImageView ivArrow;
  ImageView ivImg;  // rich-message icon
  Rect separator;
  Rgb separatorColor = colors::kSeparator;
};

// AppPushConversationViewController: the table of groups. Only the rows inside
// the visible part are made into cells (as a table view does); every row's
// height is known.
struct ConversationListView {
  Rect frame;
  Rgb background = colors::kWhite;
  bool separatorsHidden = false;  // cells draw their own line
  std::vector<double> rowHeights;
  double contentHeight = 0;
  double contentOffset = 0;
  std::vector<ConversationCell> visibleCells;  // in row order
  LabelView lblNoData;
  // Every row can be deleted by a swipe; the confirmation button's title.
  std::string deleteTitle;
  ActivityOverlay progress;
};

struct MainScreenView {
  Rect frame;
  TitleBar titleBar;  // left: "Close" (btnClose), right: settings (btnSetting)
  ConversationListView list;
};

// --- conversation --------------------------------------------------------------------

// A link, telephone number or mail address found in a bubble's text; byte range
// into the text. Tapping it hands `url` to the system.
struct DetectedLink {
  std::size_t start = 0;
  std::size_t length = 0;
  std::string kind;  // "link", "phone", "email"
  std::string url;
};

struct StripImage {
  std::string attachId;  // also the URL
  Rect frame;            // in the strip's content
  // The thumbnail button once its cell was shown; none while it was not asked for.
  std::optional<ImageButtonViewModel> button;
};

enum class RowKind { DateLine, TextBubble, ImageBubble };

// A row of the conversation's table; frames inside the row.
struct MessageRow {
  int row = 0;
  RowKind kind = RowKind::TextBubble;
  std::string msgId;    // empty for date lines
  std::string msgType;  // "DATE_LINE" for date lines
  double y = 0;         // top of the row in the table's content
  double height = 0;
  // Date line: the stretched line image and the day's text.
  ImageView lineImage;
  // Bubble: the stretched bubble image, the time and the text.
  ImageView bubbleImage;
  LabelView lblDate;  // date line's day, or the bubble's time
  LabelView tvBubble;
  bool isRead = true;
  std::vector<DetectedLink> links;
  // Image bubble: the horizontal strip under the text.
  Rect strip;
  double stripContentWidth = 0;
  double stripOffset = 0;
  std::vector<StripImage> images;
};

struct EdgeInsets {
  double top = 0, bottom = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// OvelaRefreshTableHeaderView / OvelaRefreshTableFooterView.
struct RefreshView {
  int state = 1;  // 0 pulled past the trigger, 1 normal, 2 loading
  Rect frame;     // in the table's content
  std::string statusText;
  std::string lastUpdated;
  bool arrowHidden = false;
  bool arrowTurned = false;
  bool spinning = false;
  std::string arrowImage;
  Rgb background = colors::kPanelGrey;
};

struct MessageTableView {
  Rect frame;
  Rgb background = colors::kPanelGrey;
  bool separatorsHidden = true;
  bool verticalIndicator = true;
  std::size_t rowCount = 0;
  double contentHeight = 0;
  double contentOffset = 0;
  EdgeInsets contentInset;
  double insetAnimationSeconds = 0;  // of the last inset change
  bool reloading = false;
  RefreshView header;
  RefreshView footer;
  std::vector<MessageRow> visibleRows;  // in row order
};

struct MessageScreenView {
  Rect frame;
  TitleBar titleBar;  // left: "Back"
  MessageTableView table;
};

// --- rich message ------------------------------------------------------------------------

struct RichScreenView {
  Rect frame;
  TitleBar titleBar;
  Rect webFrame;  // the page (the controller's WebViewProvider) is drawn here
  bool scalesPageToFit = true;
  std::string msgId;
  std::string msgType;  // of the message shown; empty before one is
};

// --- image viewer ------------------------------------------------------------------------

struct ImageScrollView {
  bool present = false;  // added once the viewer came on screen
  Rect frame;
  Rgb background = colors::kPanelGrey;
  ImageRef image;   // nullptr until shown
  Rect imageFrame;  // the zoomed image, centred, in the scroll view
  ImageSize contentSize;
  double zoomScale = 1;
  double minimumZoomScale = 1;
  double maximumZoomScale = 1;
  bool bouncesZoom = true;
  bool scrollIndicators = false;
};

struct ImageScreenView {
  Rect frame;
  Rgb background = colors::kPanelGrey;
  TitleBar titleBar;  // left: back (tag 301), right: save (tag 302)
  ImageScrollView scroll;
  // The download overlay (tag 100, black at alpha 0.6) with the progress text.
  bool overlayShown = false;
  int overlayTag = 100;
  Rect overlayFrame;
  Rgb overlayColor{0, 0, 0, 0.6};
  LabelView lblLoading;
  bool isDone = false;
};

// --- settings and themes ---------------------------------------------------------------------

struct SettingRow {
  ImageView panel;
  LabelView caption;
  LabelView description;
};

struct SettingScreenView {
  Rect frame;
  Rgb background = colors::kPanelGrey;
  TitleBar titleBar;  // left: "Back"
  SettingRow rows[3];
  ButtonView btnMsg;        // check button of row 1
  ButtonView btnVibration;  // check button of row 2
  ButtonView btnTheme;      // the whole of row 3
  ImageView themeArrow;
};

struct ThemeChoice {
  ImageView swatch;
  LabelView name;
  ButtonView check;  // tag 1..4
};

// AppPushSetThemeView, 270 x 350, frames inside the panel.
struct ThemePanelView {
  Rect frame;  // where the pop-up centres it, in the window
  ImageView background;
  LabelView title;
  LabelView line;
  ThemeChoice choices[4];
};

struct PopUpKeyframe {
  double scale;
  double seconds;  // to reach it from the previous one
};

// OvelaPopUpView: the dimmed window with one centred panel.
struct PopUpView {
  bool open = false;
  Rect frame;
  Rgb dim{0, 0, 0, 0.5};
  bool backTouch = false;  // a tap on the dim closes it
  std::vector<PopUpKeyframe> showAnimation;
  ThemePanelView panel;
};

// Screens of the box's navigation stack, bottom first.
enum class BoxScreen { Main, Message, Rich, Image, Setting, PopUp };

}  // namespace norva::pms::box
