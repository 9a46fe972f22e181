// GtkMessageBox: the push client's message box drawn in the window. It draws
// the box's navigation stack (MessageBox::stack()) from the core's view models
// on a layer of the main window, over the page and the menu as the screens'
// sheets are: one drawing area per screen paints what the view model says
// (frames in points, one point one pixel), the title bars' and settings'
// buttons and the theme pop-up's checks are real buttons with the themed
// artwork, and a rich message's page is the controller's own WebKitWebView
// placed in `webFrame`. Taps, drags and the wheel become the screens'
// operations (rows, swipe to delete, links, the image strip, pull to refresh,
// zoom); the window decides nothing itself.
//
// The box itself, its narration and its console lines are the shared
// HeadlessMessageBox's; this class is told of every change after it
// (`setDrawing`) and redraws the screen the change names.
//
// Owned by the GTK app; goes before the box it draws. Main thread only.
#pragma once

#include "host/gtk/GtkMainWindow.h"
#include "host/headless/HeadlessMessageBox.h"
#include "pms/box/BoxViewModel.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _GdkTexture GdkTexture;

namespace norva {

class GtkMessageBox final : public pms::box::BoxObserver {
 public:
  GtkMessageBox(GtkMainWindow& window, HeadlessMessageBox& box, const Paths& paths, Log& log);
  ~GtkMessageBox() override;
  GtkMessageBox(const GtkMessageBox&) = delete;
  GtkMessageBox& operator=(const GtkMessageBox&) = delete;

  // The push client opened or closed the box (its "PMSMessageBox" screen):
  // the layer slides up or away.
  void setShown(bool shown);
  bool shown() const { return shown_; }
  // The layer is sliding (a screenshot waits for it).
  bool moving() const { return sliding_; }

  void boxChanged(pms::box::BoxScreen screen, std::string_view part) override;

  struct Layer;
  struct Button;

 private:
  pms::box::MessageBox& box() { return core_.box(); }
  Layer* layer(pms::box::BoxScreen screen);
  void resized(int width, int height);
  void place(Layer& layer);
  void syncLayers();
  Layer& addLayer(pms::box::BoxScreen screen);
  void removeLayer(Layer& layer);
  void sync(Layer& layer);
  void placeButton(Layer& layer, const std::string& id, const pms::box::ButtonView& view, bool check,
                   std::function<void()> press);
  void hideButtons(Layer& layer, const std::string& keepPrefix);
  void placePage(Layer& layer);

  void draw(Layer& layer, cairo_t* cr);
  void drawMain(cairo_t* cr);
  void drawConversation(cairo_t* cr);
  void drawRich(cairo_t* cr);
  void drawViewer(cairo_t* cr);
  void drawSettings(cairo_t* cr);
  void drawPopUp(cairo_t* cr);
  void drawTitleBar(cairo_t* cr, const pms::box::TitleBar& bar);
  void drawImage(cairo_t* cr, const pms::box::ImageView& view, double dx = 0, double dy = 0);
  void drawArtwork(cairo_t* cr, const std::string& name, const pms::box::Rect& frame, double capLeft = 0,
                   double capTop = 0);
  void drawPicture(cairo_t* cr, const pms::ImageRef& image, const pms::box::Rect& frame);

  // Gestures, in the coordinates of the screen's area.
  void tap(Layer& layer, double x, double y, int button);
  void dragBegin(Layer& layer, double x, double y);
  void dragUpdate(Layer& layer, double dx, double dy);
  void dragEnd(Layer& layer);
  void wheel(Layer& layer, double dx, double dy, bool zoom);
  int listRowAt(double y);
  bool tapConversation(double x, double y);
  // The conversation row and the strip under a point; -1 when none.
  int stripAt(double x, double y, double* stripOffset);

  cairo_surface_t* artwork(const std::string& name);
  cairo_surface_t* picture(const pms::ImageRef& image);
  cairo_surface_t* stretched(const std::string& name, cairo_surface_t* artwork, int width, int height, int capLeft,
                             int capTop, int right, int bottom, bool stretchX, bool stretchY);
  GdkTexture* texture(const std::string& name, bool pointSize = false);

  GtkMainWindow& window_;
  HeadlessMessageBox& core_;
  Paths paths_;
  Log& log_;
  double width_ = 360, height_ = 720;
  GtkWidget* revealer_ = nullptr;
  GtkWidget* root_ = nullptr;
  GtkWidget* stage_ = nullptr;  // holds the screens' layers, scaled to the window
  double scaleX_ = 1, scaleY_ = 1;
  std::map<pms::box::BoxScreen, std::unique_ptr<Layer>> layers_;
  bool shown_ = false;
  bool onWindow_ = false;  // the layer holds it
  bool sliding_ = false;
  unsigned slideTimer_ = 0;

  // The list row a swipe (or a right click) offers to delete; -1: none.
  int swipedRow_ = -1;
  // A drag under way: where it began and what it moves.
  struct Drag {
    bool active = false;
    double x = 0, y = 0;
    double startOffset = 0;
    int stripRow = -1;
    double stripStart = 0;
    bool horizontal = false;
    bool decided = false;
  } drag_;
  unsigned wheelTimer_ = 0;  // ends a wheel's "drag" of the conversation
  bool wheelDragging_ = false;

  std::map<std::string, cairo_surface_t*> artwork_;
  std::map<std::string, cairo_surface_t*> stretched_;  // by name and size
  std::map<std::string, GdkTexture*> textures_;
  std::map<const pms::Image*, std::pair<pms::ImageRef, cairo_surface_t*>> pictures_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace norva
