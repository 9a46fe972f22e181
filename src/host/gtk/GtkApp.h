// GtkApp: the app on a desktop or a Linux phone — one GtkApplication whose id is
// the bundle identifier (with the data folder's mark when one is given, so two
// installations can run side by side), one 360×720 window, the shell's launch
// as the phone app does it, and the console both hosts share (CommandConsole,
// AppCommands) through the control socket and scripts, plus what only a window
// can do (AppCommands::windowUsages()): `screenshot FILE`, notifications while in
// the background, `memory`, ...
//
// The caller holds the data folder's lock; a second start on the same folder
// hands its command line over before it gets here (`present`, `open-push`).
//
// This header needs no GTK.
#pragma once

#include "host/headless/HeadlessApp.h"

#include <vector>

namespace norva {

struct GtkAppOptions {
  // Data folder, dev server, script, launch notification, auto-answer, timings,
  // stop signals and the narration: as for the headless app. The window reads
  // no standard input (readConsole is not used).
  HeadlessAppOptions app;
  // False: URLs for the system (browser, telephone) are narrated only. The
  // environment's NORVA_OPEN_EXTERNALLY=0 switches it off too.
  bool launchExternally = true;
};

// True when a display server can be reached ($WAYLAND_DISPLAY or $DISPLAY).
bool gtkDisplayAvailable();

// Runs the GUI app until it quits; the exit status: 1 when a script line failed
// or the installation's state cannot be read, else 0.
int runGtkApp(GtkAppOptions options);

// The GApplication id of an installation: the bundle identifier, plus a mark of
// the data folder when one is given.
std::string gtkApplicationId(const std::string& bundleIdentifier, const std::optional<std::filesystem::path>& dataDir);

}  // namespace norva
