// HeadlessMessageBox: the push client's message box on the headless host. It
// builds the box with the host's services (Pango text measure, the XDG photo
// album, the host's web pages), prints one line per view-model change
// ("box list: …", "box header: …"), prints the whole box for `state`, and turns
// console commands into the screens' gestures:
//
//   box [open] · box close · box state · box tap N · box delete N · box scroll Y
//   box pull top|bottom [D] · box image ROW [N] · box strip ROW X · box link ROW [N]
//   box links · box click N · box back · box save · box zoom S · box settings
//   box receive · box vibrate · box theme [green|pink|brown|black|1..4]
//
// Rows are numbered as the table numbers them (date lines count in a
// conversation). The window uses it too: it narrates and answers the same
// lines, and hands every change on to the window's drawing (`setDrawing`).
// Owned by the app (headless or window); loop thread only.
#pragma once

#include "host/headless/PangoTextMeasure.h"
#include "host/headless/XdgPhotoAlbum.h"
#include "platform/Env.h"
#include "pms/box/MessageBox.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace norva {
namespace pms {
class PMS;
}

class HeadlessMessageBox final : public pms::box::BoxObserver {
 public:
  struct Options {
    std::filesystem::path picturesFolder = XdgPhotoAlbum::picturesFolder();
    double width = 320;
    double height = 460;
    double screenScale = 1;
    std::string fontFamily = PangoTextMeasure::kDefaultFamily;
  };
  using Printer = std::function<void(const std::string&)>;

  HeadlessMessageBox(Env& env, pms::PMS& pms, WebViewFactory& webViews, Printer print, Options options);
  HeadlessMessageBox(Env& env, pms::PMS& pms, WebViewFactory& webViews, Printer print)
      : HeadlessMessageBox(env, pms, webViews, std::move(print), Options{}) {}
  ~HeadlessMessageBox() override;

  // The console's usage line for `box`, for --help.
  static const char* usage();

  // Told of every change after it is narrated (the window's drawing); none: narration only.
  void setDrawing(pms::box::BoxObserver* drawing) { drawing_ = drawing; }

  // Runs one "box …" command (the words after "box"); false when it is unknown
  // or does not fit the screen shown (a line says why).
  bool command(const std::string& args);
  void printState();
  // Downloads of the box, or pictures being saved, in flight.
  bool busy() const { return box_->busy() || album_.pending() > 0; }

  pms::box::MessageBox& box() { return *box_; }
  PangoTextMeasure& textMeasure() { return textMeasure_; }
  XdgPhotoAlbum& photoAlbum() { return album_; }

  void boxChanged(pms::box::BoxScreen screen, std::string_view part) override;

 private:
  void emit(const std::string& key, const std::string& line);
  std::string describe(pms::box::BoxScreen screen, std::string_view part);

  pms::PMS& pms_;
  Printer print_;
  PangoTextMeasure textMeasure_;
  XdgPhotoAlbum album_;
  std::unique_ptr<pms::box::MessageBox> box_;
  std::map<std::string, std::string> last_;
  pms::box::BoxObserver* drawing_ = nullptr;
};

}  // namespace norva
