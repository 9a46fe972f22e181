/*
 * Draws the window content, an optional screen and an optional dialog into one GSK node tree and
 * writes it as a PNG. Each widget is recorded through a widget paintable into its own snapshot.
 * The screen goes over a white fill clipped to the window and centred, and the dialog goes over a
 * 40% black dim and centred. The finished node is rendered with the content's native renderer at
 * the window's bounds, and each failure returns false with a message.
 */
#include "host/gtk/WindowSnapshot.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace norva {
namespace {

// Draws the widget's current rendering into `snapshot` at its own size.
bool append(GtkSnapshot* snapshot, GtkWidget* widget, int* width, int* height) {
  // An unmapped or zero-sized widget draws nothing; callers then skip the layer or fail.
  int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
  if (w <= 0 || h <= 0 || !gtk_widget_get_mapped(widget)) return false;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  gdk_paintable_snapshot(paintable, snapshot, w, h);
  g_object_unref(paintable);
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

}  // namespace

bool saveWindowSnapshot(GtkWidget* content, GtkWidget* screen, GtkWidget* dialog, const std::string& file,
                        std::string* error) {
  if (!content) {
    if (error) *error = "no window";
    return false;
  }
  GtkSnapshot* snapshot = gtk_snapshot_new();
  int width = 0, height = 0;
  if (!append(snapshot, content, &width, &height)) {
    // The unused snapshot must still be freed, and any node it returns is released.
    if (GskRenderNode* nothing = gtk_snapshot_free_to_node(snapshot)) gsk_render_node_unref(nothing);
    if (error) *error = "the window is not shown yet";
    return false;
  }
  // The content's size sets the area that every layer is clipped to and rendered at.
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  if (screen) {
    GtkSnapshot* inner = gtk_snapshot_new();
    int sw = 0, sh = 0;
    if (append(inner, screen, &sw, &sh)) {
      GskRenderNode* node = gtk_snapshot_free_to_node(inner);
      // The clip keeps a screen larger than the window from drawing outside the image.
      gtk_snapshot_push_clip(snapshot, &bounds);
      GdkRGBA white = {1, 1, 1, 1};
      gtk_snapshot_append_color(snapshot, &white, &bounds);
      // A screen smaller than the window sits in its middle, as a modal does.
      gtk_snapshot_save(snapshot);
      // A window of 800x600 with a 400x300 screen gives an offset of (200, 150); a screen 1000
      // wide gets x 0 from max instead of a negative offset.
      graphene_point_t at =
          GRAPHENE_POINT_INIT(static_cast<float>(std::max(0, (width - sw) / 2)), static_cast<float>(std::max(0, (height - sh) / 2)));
      gtk_snapshot_translate(snapshot, &at);
      if (node) {
        gtk_snapshot_append_node(snapshot, node);
        gsk_render_node_unref(node);
      }
      gtk_snapshot_restore(snapshot);
      gtk_snapshot_pop(snapshot);
    } else {
      // A screen that cannot be drawn is left out, and its empty snapshot is still freed.
      GskRenderNode* node = gtk_snapshot_free_to_node(inner);
      if (node) gsk_render_node_unref(node);
    }
  }
  if (dialog) {
    GtkSnapshot* inner = gtk_snapshot_new();
    int dw = 0, dh = 0;
    if (append(inner, dialog, &dw, &dh)) {
      GskRenderNode* node = gtk_snapshot_free_to_node(inner);
      GdkRGBA dim = {0, 0, 0, 0.4f};
      // The dim covers the whole window, screen included, before the dialog is drawn.
      gtk_snapshot_append_color(snapshot, &dim, &bounds);
      gtk_snapshot_save(snapshot);
      // A 300x200 dialog in an 800x600 window lands at (250, 200).
      graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>((width - dw) / 2), static_cast<float>((height - dh) / 2));
      gtk_snapshot_translate(snapshot, &at);
      if (node) {
        gtk_snapshot_append_node(snapshot, node);
        gsk_render_node_unref(node);
      }
      gtk_snapshot_restore(snapshot);
    } else {
      GskRenderNode* node = gtk_snapshot_free_to_node(inner);
      if (node) gsk_render_node_unref(node);
    }
  }
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node) {
    if (error) *error = "nothing to draw";
    return false;
  }
  GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(content));
  // Without a renderer from the content's native widget no texture is made, and the error below is
  // reported.
  GdkTexture* texture = renderer ? gsk_renderer_render_texture(renderer, node, &bounds) : nullptr;
  gsk_render_node_unref(node);
  if (!texture) {
    if (error) *error = "the window could not be drawn";
    return false;
  }
  bool saved = gdk_texture_save_to_png(texture, file.c_str());
  g_object_unref(texture);
  // The PNG write reports failure through its boolean result, which becomes the return value.
  if (!saved && error) *error = "cannot write " + file;
  return saved;
}

}  // namespace norva
