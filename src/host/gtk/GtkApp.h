// GtkApp: the app on a desktop or a Linux phone — one GtkApplication whose id is
// the bundle identifier (with the data folder's mark when one is given, so two
// installations can run side by side), one 360×720 window, the shell's launch
// as the phone app does it, and the same console vocabulary as the headless app
// through the control socket (`norva app send`), plus what only a window can do:
// `screenshot FILE`, notifications while in the background, `memory`.
//
// A second `norva app` on the same data folder hands its command line to the
// first (through GApplication on the session bus, or the control socket when
// there is no bus) and ends.
#pragma once

#include "host/headless/HeadlessApp.h"

namespace norva {

struct GtkAppOptions {
  // Data folder, dev server, script, launch notification, auto-answer, timings
  // and the narration: as for the headless app.
  HeadlessAppOptions app;
  // False: URLs for the system (browser, telephone) are narrated only. The
  // environment's NORVA_OPEN_EXTERNALLY=0 switches it off too.
  bool launchExternally = true;
};

// True when a display server can be reached ($WAYLAND_DISPLAY or $DISPLAY).
bool gtkDisplayAvailable();

// Runs the GUI app until it quits; the exit status.
int runGtkApp(GtkAppOptions options);

// The GApplication id of an installation: the bundle identifier, plus a mark of
// the data folder when one is given.
std::string gtkApplicationId(const std::string& bundleIdentifier, const std::optional<std::filesystem::path>& dataDir);

}  // namespace norva
