#pragma once
// The application menu: the window shell's default bar with the display name in the
// application menu, an About item that carries the program's metadata, three zoom items in
// "View" and two help items in "Help". Its own items queue desktop actions for the page.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop_action.h"
#include "base/result.h"
#include "config/app_config.h"
#include "shell/application.h"
#include "shell/menu_bar.h"

namespace app {

inline constexpr std::string_view kZoomInItemId = "view-zoom-in";
inline constexpr std::string_view kZoomOutItemId = "view-zoom-out";
inline constexpr std::string_view kZoomResetItemId = "view-zoom-reset";
inline constexpr std::string_view kWalkthroughsItemId = "help-walkthroughs";
inline constexpr std::string_view kFeedbackItemId = "help-feedback";

// The key that Zoom In gets once the bar is complete: Control-plus here, Command-plus on a Mac.
inline constexpr std::string_view kZoomInAccelerator = "CmdOrCtrl+Plus";

// `default_bar` adjusted for the program:
// - the application menu (the first entry, when a submenu): in each predefined item's text
//   every occurrence of the product name becomes the display name; the item whose text is
//   exactly "About <product>" is replaced, at its place, by an About item with the metadata
//   (name = display name, version, authors = [publisher], copyright);
// - "View" (exact title, first match): Zoom In, Zoom Out, Actual Size and a separator before
//   its own items; without one, a new "View" with the three items is appended;
// - "Help" (exact title, first match): the walkthroughs and feedback items appended; without
//   one, a new "Help" with them is appended.
// An empty product name occurs in no text, so no text is rewritten then.
base::Result<shell::MenuBar> build_application_menu(shell::MenuBar default_bar, std::string_view product_name,
                                                    std::string_view version_text,
                                                    std::optional<std::string> publisher,
                                                    std::optional<std::string> copyright);

// Gives the "Zoom In" item of the top-level "View" menu the accelerator kZoomInAccelerator.
// Main thread only: elsewhere it fails with "native menu setup must run on the main thread".
// Fails with "native menu item not found: {}" naming "main menu" (an empty bar), "View",
// "View submenu" (a top-level "View" that is no submenu) or "Zoom In" (no normal item of
// that text in it).
base::Status set_menu_key_equivalent(shell::MenuBar& bar);

// The desktop action of one of the items above; none for any other id.
std::optional<DesktopAction> app_menu_action_for(std::string_view id);

// Builds the bar from the shell's default for the configured product name and version (the
// configuration has no publisher or copyright), sets Zoom In's key and shows it in the main
// window; choosing one of the items above hands its action to `queue_action`. Main thread,
// once the main window exists.
base::Status setup_application_menu(shell::Application& app, const config::AppConfig& config,
                                    std::function<void(DesktopAction)> queue_action);

}  // namespace app
