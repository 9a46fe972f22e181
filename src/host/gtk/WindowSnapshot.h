// WindowSnapshot: a PNG of what a person sees in the app's window — the main
// window's content, the screen in front of it (a modal screen covers it, as on
// the phone) and an alert on top, centred over a dimmed window.
//
// Main thread only; the widgets must be realized.
#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace norva {

// `screen` and `dialog` may be null. False with a reason when nothing could be
// drawn or written.
[[nodiscard]] bool saveWindowSnapshot(GtkWidget* content, GtkWidget* screen, GtkWidget* dialog,
                                      const std::string& file, std::string* error);

}  // namespace norva
