#pragma once
// The avatar overlay's parts of the setup step: the window, built once the main window, the
// menu and the tray exist, and the tray item that shows or hides it.

#include "app/setup.h"
#include "shell/application.h"

namespace app {

// Fills `program.services.setup_avatar_overlay` and `toggle_avatar_overlay`; they reach the
// pages and their events through `program` once the setup step has made them.
void add_avatar_services(shell::Application& app, Program& program);

}  // namespace app
