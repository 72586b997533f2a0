#pragma once
// The platform side of a tray icon: an Ayatana application indicator (the StatusNotifierItem
// protocol of freedesktop tray hosts) with a GTK menu. Exposed for code and tests that must
// look at what the tray host is given.

#include <libayatana-appindicator/app-indicator.h>

#include "shell/tray.h"

namespace shell::gtk {

// The indicator that shows `icon`; null for an icon not built by this platform. Main thread.
AppIndicator* tray_indicator(const TrayIcon& icon);

}  // namespace shell::gtk
