#pragma once
// What the shell builds a window from: its label and how it looks and sizes. The program's
// configuration maps its document onto these; the shell never reads the document itself.

#include <optional>
#include <string>

namespace shell {

struct LogicalPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

enum class TitleBarStyle { visible, transparent, overlay };

// Fields left at their defaults keep the shell's defaults.
struct WindowEntry {
    std::string label = "main";
    bool create = true;  // false: the program builds the window itself when it is ready
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool resizable = true;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool hidden_title = false;
    std::optional<LogicalPosition> traffic_light_position;
    bool drag_drop_enabled = true;
    // What a small floating window (a companion beside the main window) asks for. `focused`:
    // whether the window takes the focus when it appears; a click can still focus it.
    bool decorations = true;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool transparent = false;
    bool shadow = true;
    bool focused = true;
};

}  // namespace shell
