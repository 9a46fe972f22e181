/*
 * Connects a pms::box::MessageBox to a console by printing one text line per view-model change and
 * turning typed words into the screens' gestures. The MessageBox reports each change to boxChanged
 * as a screen and a part name. describe turns that pair into a line from the current view models,
 * and emit drops empty lines and lines equal to the last one printed for the same key. command
 * parses "box …" arguments, checks them against the screen on top of the stack and calls that
 * screen's controller. printState prints every screen on the stack at once, without deduplication.
 */
#include "host/headless/HeadlessMessageBox.h"

#include "host/headless/HeadlessWebView.h"
#include "pms/PMS.h"
#include "pms/box/BoxTheme.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

namespace norva {
namespace {

using namespace pms::box;

// Screen names are also the first half of every emit key, e.g. "box/list" or
// "conversation/header".
std::string screenName(BoxScreen s) {
  switch (s) {
    case BoxScreen::Main: return "box";
    case BoxScreen::Message: return "conversation";
    case BoxScreen::Rich: return "rich";
    case BoxScreen::Image: return "viewer";
    case BoxScreen::Setting: return "settings";
    case BoxScreen::PopUp: return "theme panel";
  }
  return "?";
}

std::string rgb(const Rgb& c) { return fmt::format("{},{},{}", c.r, c.g, c.b); }

// A text on one line, at most `max` bytes (cut at a character), quoted.
std::string oneLine(std::string_view text, std::size_t max = 60) {
  std::string out;
  bool cut = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // (b & 0xC0) == 0x80 marks a UTF-8 continuation byte; the loop stops only when the limit is
    // reached and the next byte is not one.
    if (out.size() >= max && (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      cut = true;
      break;
    }
    const char c = text[i];
    out += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
  }
  return "\"" + out + (cut ? "…" : "") + "\"";
}

// The {:g} format gives six significant digits with no trailing zeros: 460 → "460", 0.5 → "0.5",
// 1234567 → "1.23457e+06".
std::string number(double v) { return fmt::format("{:g}", v); }

// Splits on any whitespace, so repeated spaces yield no empty words.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Returns nullopt when word i is missing, is not a number or is out of range, since std::stod
// throws in those cases.
std::optional<double> numberAt(const std::vector<std::string>& w, std::size_t i) {
  if (w.size() <= i) return std::nullopt;
  try {
    std::size_t used = 0;
    double v = std::stod(w[i], &used);
    // The whole word must parse: "12px" stops after 2 of 4 characters and is rejected, not read as
    // 12.
    if (used != w[i].size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// One conversation group as "[row] title message time badge N icon selected r,g,b". Hidden labels
// and an empty time are left out.
std::string cellLine(const ConversationCell& c) {
  std::string line = fmt::format("[{}] {}", c.row, oneLine(c.lblTitle.text, 40));
  if (!c.lblMsg.hidden) line += " " + oneLine(c.lblMsg.text, 40);
  if (!c.lblTime.text.empty()) line += " " + c.lblTime.text;
  if (!c.lblNewCount.hidden) line += " badge " + c.lblNewCount.text;
  if (!c.ivImg.hidden) line += " icon";
  if (c.selected) line += " selected " + rgb(c.background);
  return line;
}

// A thumbnail without a button is "waiting". One with an image gives its frame size. Otherwise it
// shows "loading" while the indicator is present and "placeholder" once it is gone.
std::string thumbLine(const StripImage& s) {
  if (!s.button) return "waiting";
  if (s.button->ivImg.image)
    return fmt::format("shown {}x{}", number(s.button->ivImg.frame.width), number(s.button->ivImg.frame.height));
  return s.button->indicator.present ? "loading" : "placeholder";
}

// Date-line rows get a short form. Bubbles list type, id, read state, height, time, text and each
// link as kind=url.
std::string rowLine(const MessageRow& r) {
  if (r.kind == RowKind::DateLine)
    return fmt::format("[{}] date line {} h={}", r.row, oneLine(r.lblDate.text), number(r.height));
  std::string line = fmt::format("[{}] {} {} id={} {} h={} time={} {}", r.row,
                                 r.kind == RowKind::ImageBubble ? "image bubble" : "bubble", r.msgType, r.msgId,
                                 r.isRead ? "read" : "unread", number(r.height), oneLine(r.lblDate.text, 20),
                                 oneLine(r.tvBubble.text));
  for (const auto& l : r.links) line += " " + l.kind + "=" + l.url;
  if (r.kind == RowKind::ImageBubble) {
    line += fmt::format(" images={}", r.images.size());
    // The count covers all images, but only the first four are described, to keep the line
    // bounded.
    for (std::size_t i = 0; i < r.images.size() && i < 4; ++i) line += fmt::format(" [{}] {}", i, thumbLine(r.images[i]));
  }
  return line;
}

// The pull-to-refresh state number, its status text, a spinner flag and the last-updated text when
// there is one.
std::string refreshLine(const RefreshView& v) {
  std::string line = fmt::format("state {} {}", v.state, oneLine(v.statusText));
  if (v.spinning) line += " (spinner)";
  if (!v.lastUpdated.empty()) line += " " + oneLine(v.lastUpdated);
  return line;
}

}  // namespace

// textMeasure_ and album_ are built before box_ because the services handed to the MessageBox
// refer to both. The album gets a "PhotoAlbum" work queue only when the Env offers a factory for
// one; otherwise it gets nullptr.
HeadlessMessageBox::HeadlessMessageBox(Env& env, pms::PMS& pms, WebViewFactory& webViews, Printer print,
                                       Options options)
    : pms_(pms),
      print_(std::move(print)),
      textMeasure_(options.fontFamily),
      album_(env.loop, env.clock, env.makeWorkQueue ? env.makeWorkQueue("PhotoAlbum") : nullptr,
             options.picturesFolder) {
  BoxServices services{env, *pms.controller(), pms.database(), webViews, textMeasure_, album_};
  services.width = options.width;
  services.height = options.height;
  services.screenScale = options.screenScale;
  // The observer is set after construction, so changes reported while MessageBox is being built
  // are not narrated.
  box_ = std::make_unique<MessageBox>(services);
  box_->setObserver(this);
}

// Both observers are cleared before the box is destroyed, so a change reported during teardown
// reaches neither this object nor the window's drawing.
HeadlessMessageBox::~HeadlessMessageBox() {
  drawing_ = nullptr;
  box_->setObserver(nullptr);
  box_.reset();
}

// last_ is keyed by screen/part, so each part is deduplicated on its own. An identical "box list"
// line is printed once, even if another part was printed in between.
void HeadlessMessageBox::emit(const std::string& key, const std::string& line) {
  // describe returns "" for parts it does not narrate or for screens not present, and those
  // changes print nothing.
  if (line.empty()) return;
  // A part that says again what it said last is no change; moves between
  // screens always are.
  if (!key.ends_with("/navigation")) {
    auto& last = last_[key];
    if (last == line) return;
    last = line;
  }
  print_(line);
}

// Narration comes first, then the drawing is told. A drawing set with setDrawing receives every
// change, including those that printed nothing.
void HeadlessMessageBox::boxChanged(BoxScreen screen, std::string_view part) {
  emit(screenName(screen) + "/" + std::string(part), describe(screen, part));
  if (drawing_) drawing_->boxChanged(screen, part);
}

const char* HeadlessMessageBox::usage() {
  return "box [open|close|state|tap N|delete N|scroll Y|pull top|bottom [D]|image ROW [N]|strip ROW X|link ROW [N]|"
         "links|click N|back|save|zoom S|settings|receive|vibrate|theme NAME] (the push message box)";
}

// Builds the text for one change from the current view models rather than from the change itself,
// so the line shows the state after the change. It returns "" when the part is not described or
// the screen's controller is absent.
std::string HeadlessMessageBox::describe(BoxScreen screen, std::string_view part) {
  auto& b = *box_;
  // The screens are listed from the bottom of the stack to the top, e.g. "box screens: box >
  // conversation > viewer".
  if (part == "navigation") {
    std::string line = "box screens:";
    for (std::size_t i = 0; i < b.stack().size(); ++i) line += (i ? " > " : " ") + screenName(b.stack()[i]);
    return line;
  }
  switch (screen) {
    case BoxScreen::Main: {
      const auto& v = b.main().viewModel();
      if (part == "titleBar") return fmt::format("box title: {} {}", oneLine(v.titleBar.lblTitle.text), v.titleBar.ivTitle.image);
      if (part == "progress")
        return v.list.progress.shown
                   ? fmt::format("box progress: {}{}", oneLine(v.list.progress.text), v.list.progress.spinner ? " (spinner)" : "")
                   : "box progress: none";
      if (part == "list") {
        if (!v.list.lblNoData.hidden) return "box list: " + oneLine(v.list.lblNoData.text);
        std::string line = fmt::format("box list: {} groups", v.list.rowHeights.size());
        for (const auto& c : v.list.visibleCells) line += " | " + cellLine(c);
        return line;
      }
      // "cell N" is matched only against visible cells. A row scrolled out of view returns "" and
      // is not printed.
      if (part.rfind("cell ", 0) == 0) {
        for (const auto& c : v.list.visibleCells)
          if ("cell " + std::to_string(c.row) == part) return "box row " + cellLine(c);
      }
      return "";
    }
    case BoxScreen::Message: {
      auto* m = b.vcMsg();
      if (!m) return "";
      const auto& v = m->viewModel();
      if (part == "titleBar")
        return v.titleBar.lblTitle.text.empty()
                   ? ""
                   : fmt::format("box conversation: {} {}", oneLine(v.titleBar.lblTitle.text), v.titleBar.ivTitle.image);
      if (part == "rows") {
        std::size_t lines = 0;
        // Date lines are counted from the table's raw data rows whose MSG_TYPE is "DATE_LINE".
        // Non-object rows are skipped.
        for (const auto& row : m->table().tableDataList())
          if (row.is_object() && row.value("MSG_TYPE", "") == "DATE_LINE") ++lines;
        return fmt::format("box conversation rows: {} ({} date lines), content {}", v.table.rowCount, lines,
                           number(v.table.contentHeight));
      }
      if (part == "header") return "box header: " + refreshLine(v.table.header);
      if (part == "footer") return "box footer: " + refreshLine(v.table.footer);
      if (part == "scroll") return fmt::format("box conversation scroll: {}", number(v.table.contentOffset));
      // The part names a thumbnail as "image MSGID.INDEX", e.g. "image 42.1" for the second image
      // of message 42, searched only among visible rows.
      if (part.rfind("image ", 0) == 0) {
        for (const auto& r : v.table.visibleRows)
          for (std::size_t i = 0; i < r.images.size(); ++i)
            if ("image " + r.msgId + "." + std::to_string(i) == part)
              return fmt::format("box {}: {}", part, thumbLine(r.images[i]));
      }
      return "";
    }
    case BoxScreen::Rich: {
      auto* r = b.vcMsgRich();
      if (!r) return "";
      const auto& v = r->viewModel();
      if (part == "titleBar")
        return v.titleBar.lblTitle.text.empty()
                   ? ""
                   : fmt::format("box rich: {} {}", oneLine(v.titleBar.lblTitle.text), v.titleBar.ivTitle.image);
      auto* page = r->wvRich();
      // An empty string stands in when there is no page or the page has no URL, so the "loaded"
      // and "failed" lines then end after the colon.
      const std::string url = page && page->URL() ? *page->URL() : "";
      if (part == "page") return fmt::format("box rich page: {} message {}", v.msgType, v.msgId);
      if (part == "loaded") return "box rich loaded: " + url;
      if (part == "failed") return "box rich failed: " + url;
      return "";
    }
    case BoxScreen::Image: {
      auto* i = b.vcImage();
      if (!i) return "";
      const auto& v = i->viewModel();
      if (part == "overlay") return "box viewer: downloading " + i->imagePath();
      if (part == "progress") return "box viewer progress: " + v.lblLoading.text;
      if (part == "failed") return "box viewer: no image, placeholder stays";
      // A scroll change is described only once an image is set. Before that the part yields "" and
      // prints nothing.
      if (part == "scroll" && v.scroll.image)
        return fmt::format("box viewer: shown {}x{} zoom {} ({} to {})", v.scroll.image->width, v.scroll.image->height,
                           number(v.scroll.zoomScale), number(v.scroll.minimumZoomScale),
                           number(v.scroll.maximumZoomScale));
      return "";
    }
    case BoxScreen::Setting: {
      auto* s = b.vcSetting();
      if (!s) return "";
      const auto& v = s->viewModel();
      if (part == "titleBar") return "box settings: " + v.titleBar.ivTitle.image;
      if (part == "checks")
        return fmt::format("box settings: receive {}{} vibration {}", v.btnMsg.selected ? "on" : "off",
                           v.btnMsg.enabled ? "" : " (waiting)", v.btnVibration.selected ? "on" : "off");
      return "";
    }
    case BoxScreen::PopUp: {
      const auto& v = b.popUp().viewModel();
      if (part == "closed") return "box theme panel: closed";
      // When several choices are checked, the last one in panel order is the one named.
      std::string selected = "none";
      for (const auto& c : v.panel.choices)
        if (c.check.selected) selected = c.name.text;
      // While the panel is closed, only the "closed" part above produces a line.
      if (!v.open) return "";
      if (part == "open" || part == "checks") return fmt::format("box theme panel: {}, {} selected", v.open ? "open" : "closed", selected);
      return "";
    }
  }
  return "";
}

// Each branch checks that its arguments parse and that the right screen is on top, and prints
// "box: <reason>" and returns false otherwise. The gesture itself runs on the controller, whose
// changes come back through boxChanged.
bool HeadlessMessageBox::command(const std::string& args) {
  auto w = words(args);
  auto& b = *box_;
  // A bare "box" means "box open".
  const std::string cmd = w.empty() ? "open" : w[0];
  auto fail = [&](const std::string& why) {
    print_("box: " + why);
    return false;
  };
  // The top screen is read once, before the command runs, so every check uses the screen that was
  // showing when the command was typed.
  const BoxScreen top = b.top();
  if (cmd == "open") {
    pms_.showMessageBox();
  } else if (cmd == "close") {
    b.main().pressClose();
  } else if (cmd == "state") {
    printState();
  } else if (cmd == "tap") {
    auto n = numberAt(w, 1);
    if (!n || top != BoxScreen::Main) return fail("tap N works on the list");
    // tap checks the row against the list's row count. delete leaves that check to
    // commitEditingStyleDelete, whose false result is reported.
    if (*n < 0 || *n >= b.vcConv().numberOfRowsInSection()) return fail("no such row");
    b.vcConv().didSelectRowAtIndexPath(static_cast<int>(*n));
  } else if (cmd == "delete") {
    auto n = numberAt(w, 1);
    if (!n || top != BoxScreen::Main) return fail("delete N works on the list");
    if (!b.vcConv().commitEditingStyleDelete(static_cast<int>(*n))) return fail("nothing deleted");
  } else if (cmd == "scroll") {
    auto y = numberAt(w, 1);
    if (!y) return fail("scroll Y");
    if (top == BoxScreen::Main)
      b.vcConv().scrollTo(*y);
    else if (top == BoxScreen::Message)
      b.vcMsg()->table().drag(*y);
    else
      return fail("nothing to scroll here");
  } else if (cmd == "pull") {
    if (top != BoxScreen::Message || w.size() < 2) return fail("pull top|bottom [D] works in a conversation");
    // With no distance, or an unparsable one, the pull goes 70 points past the edge.
    const double d = numberAt(w, 2).value_or(70);
    auto& t = b.vcMsg()->table();
    // "top" drags to -d, above the first row. "bottom" drags d past the last screenful. For a
    // 1000-point table in a 460-point view with d=70, the offset is 1000-460+70 = 610.
    const double viewHeight = t.viewModel().frame.height;
    if (w[1] == "top")
      t.drag(-d);
    else if (w[1] == "bottom")
      t.drag(t.tableViewHeight() - viewHeight + d);
    else
      return fail("pull top|bottom [D]");
  } else if (cmd == "image") {
    auto row = numberAt(w, 1);
    if (!row || top != BoxScreen::Message) return fail("image ROW [N] works in a conversation");
    // The image index defaults to 0, the first image of the row.
    if (!b.vcMsg()->table().pressImage(static_cast<int>(*row), static_cast<std::size_t>(numberAt(w, 2).value_or(0))))
      return fail("no such image on screen");
  } else if (cmd == "strip") {
    auto row = numberAt(w, 1);
    auto x = numberAt(w, 2);
    if (!row || !x || top != BoxScreen::Message) return fail("strip ROW X works in a conversation");
    b.vcMsg()->table().scrollStrip(static_cast<int>(*row), *x);
  } else if (cmd == "link") {
    auto row = numberAt(w, 1);
    if (!row || top != BoxScreen::Message) return fail("link ROW [N] works in a conversation");
    if (!b.vcMsg()->table().openLink(static_cast<int>(*row), static_cast<std::size_t>(numberAt(w, 2).value_or(0))))
      return fail("no such link");
  } else if (cmd == "links" || cmd == "click") {
    auto* rich = top == BoxScreen::Rich ? b.vcMsgRich() : nullptr;
    // links and click need the page engine to be HeadlessWebView, found by dynamic_cast. Any other
    // engine gets its own failure message.
    auto* page = rich ? dynamic_cast<HeadlessWebView*>(rich->wvRich()) : nullptr;
    if (!page) return fail(rich ? cmd + " needs the headless page engine" : cmd + " works on a rich message");
    const auto& links = page->links();
    if (cmd == "links") {
      for (std::size_t i = 0; i < links.size(); ++i)
        print_(fmt::format("  [{}] {} → {}", i, oneLine(links[i].text), links[i].url));
    } else {
      auto n = numberAt(w, 1);
      // Negative indexes are rejected before the cast to size_t, where they would wrap to a huge
      // value.
      if (!n || *n < 0 || !page->click(static_cast<std::size_t>(*n))) return fail("no such link");
    }
  } else if (cmd == "back") {
    switch (top) {
      case BoxScreen::Message: b.vcMsg()->pressBack(); break;
      case BoxScreen::Rich: b.vcMsgRich()->pressBack(); break;
      case BoxScreen::Image: b.vcImage()->clickedButton(AppPushImageViewController::kBackTag); break;
      case BoxScreen::Setting: b.vcSetting()->pressBack(); break;
      default: return fail("already at the list");
    }
  } else if (cmd == "save") {
    if (top != BoxScreen::Image) return fail("save works in the image viewer");
    b.vcImage()->clickedButton(AppPushImageViewController::kSaveTag);
  } else if (cmd == "zoom") {
    auto s = numberAt(w, 1);
    if (!s || top != BoxScreen::Image) return fail("zoom S works in the image viewer");
    b.vcImage()->zoom(*s);
  } else if (cmd == "settings") {
    if (top != BoxScreen::Main) return fail("settings opens from the list");
    b.main().pressSetting();
  } else if (cmd == "receive" || cmd == "vibrate") {
    if (top != BoxScreen::Setting) return fail(cmd + " works on the settings screen");
    if (cmd == "receive")
      b.vcSetting()->pressMsg();
    else
      b.vcSetting()->pressVibration();
  } else if (cmd == "theme") {
    // When the panel is not open, it is opened from the settings screen first. "theme" with no
    // name then just opens it, and a name both opens it and picks in one command.
    if (!b.popUp().isOpen()) {
      if (top != BoxScreen::Setting) return fail("theme works on the settings screen");
      b.vcSetting()->pressTheme();
    }
    if (w.size() >= 2) {
      // A numeric word sets the tag. A word equal to a theme's value replaces it with that theme's
      // tag. Tag 0 means neither matched.
      int tag = 0;
      if (auto n = numberAt(w, 1)) tag = static_cast<int>(*n);
      for (const auto& t : BoxTheme::themes())
        if (w[1] == t.value) tag = t.tag;
      if (tag == 0) return fail("theme green|pink|brown|black or 1..4");
      // The choice is pressed only if the panel has content.
      if (auto* panel = b.popUp().content()) panel->pressTheme(tag);
    }
  } else {
    return fail("unknown command: " + args);
  }
  return true;
}

// Prints the whole box: visibility and theme, the stack, the main title and list, and every group
// with its height, not only visible ones. Then it prints each other screen whose controller exists
// and is on the stack, and the theme panel if it is open. None of these lines go through emit, so
// they print even when unchanged.
void HeadlessMessageBox::printState() {
  auto& b = *box_;
  std::string stack;
  for (std::size_t i = 0; i < b.stack().size(); ++i) stack += (i ? " > " : "") + screenName(b.stack()[i]);
  print_(fmt::format("box state: {} ({}), screens {}", b.shown() ? "shown" : "hidden",
                     b.context().theme(), stack));
  const auto& main = b.main().viewModel();
  print_(fmt::format("box state title: {} {} close={} setting={}", oneLine(main.titleBar.lblTitle.text),
                     main.titleBar.ivTitle.image, main.titleBar.left.background,
                     main.titleBar.right ? main.titleBar.right->background : ""));
  print_(fmt::format("box state list: {} groups, content {}, offset {}{}{}", main.list.rowHeights.size(),
                     number(main.list.contentHeight), number(main.list.contentOffset),
                     main.list.lblNoData.hidden ? "" : " " + oneLine(main.list.lblNoData.text),
                     main.list.progress.shown ? " progress " + oneLine(main.list.progress.text) : ""));
  // Cells are requested for every row index, and a row with no cell is skipped.
  for (int i = 0; i < b.vcConv().numberOfRowsInSection(); ++i)
    if (auto cell = b.vcConv().cellForRowAtIndexPath(i))
      print_(fmt::format("box state group {} h={}", cellLine(*cell), number(b.vcConv().heightForRowAtIndexPath(i))));
  // A controller can exist without being on the stack. Such a controller is skipped so that only
  // screens in the stack are printed.
  auto onStack = [&](BoxScreen s) { return std::find(b.stack().begin(), b.stack().end(), s) != b.stack().end(); };
  if (auto* m = b.vcMsg(); m && onStack(BoxScreen::Message)) {
    const auto& v = m->viewModel();
    print_(fmt::format("box state conversation: {} code {}, {} rows, content {}, offset {}, inset {}/{}",
                       oneLine(v.titleBar.lblTitle.text), m->msgCode(), v.table.rowCount,
                       number(v.table.contentHeight), number(v.table.contentOffset), number(v.table.contentInset.top),
                       number(v.table.contentInset.bottom)));
    print_("box state header: " + refreshLine(v.table.header));
    print_("box state footer: " + refreshLine(v.table.footer));
    for (std::size_t i = 0; i < v.table.rowCount; ++i)
      if (auto r = m->table().rowView(static_cast<int>(i))) print_("box state row " + rowLine(*r));
  }
  if (auto* r = b.vcMsgRich(); r && onStack(BoxScreen::Rich)) {
    auto* page = r->wvRich();
    print_(fmt::format("box state rich: {} code {} message {} {} page {}", oneLine(r->viewModel().titleBar.lblTitle.text),
                       r->msgCode(), r->msgId(), r->viewModel().msgType,
                       page && page->URL() ? *page->URL() : "(none)"));
  }
  if (auto* i = b.vcImage(); i && onStack(BoxScreen::Image)) {
    const auto& v = i->viewModel();
    print_(fmt::format("box state viewer: {} {}{}{}", i->imagePath(), v.isDone ? "done" : "not done",
                       v.overlayShown ? " overlay " + oneLine(v.lblLoading.text) : "",
                       v.scroll.image ? fmt::format(" zoom {} ({} to {})", number(v.scroll.zoomScale),
                                                    number(v.scroll.minimumZoomScale), number(v.scroll.maximumZoomScale))
                                      : ""));
  }
  if (auto* s = b.vcSetting(); s && onStack(BoxScreen::Setting)) {
    const auto& v = s->viewModel();
    print_(fmt::format("box state settings: receive {}{} vibration {} check={}", v.btnMsg.selected ? "on" : "off",
                       v.btnMsg.enabled ? "" : " (waiting)", v.btnVibration.selected ? "on" : "off",
                       v.btnMsg.imageSelected));
  }
  // Reuses describe's "open" line so the state dump and the narration print the panel the same
  // way.
  if (b.popUp().isOpen()) print_(describe(BoxScreen::PopUp, "open"));
}

}  // namespace norva
