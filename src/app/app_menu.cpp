/*
 * Turns the shell's default menu bar into the program's own and routes clicks on the added items
 * to desktop actions. The bar goes through fixed steps: texts in the first submenu are rewritten,
 * zoom and help items are added, then Zoom In gets its key through a search for the titles the
 * earlier step wrote, so that step has to come first. A step that fails ends the setup before the
 * bar is installed. An item's id ties the entry in the bar to the action that its click queues.
 */
#include "app/app_menu.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/display_name.h"
#include "app/main_window.h"
#include "shell/main_thread.h"

namespace app {
namespace {

// Searches the source text, not the output, so a replacement that itself contains `from` is not
// replaced again. With "a-b-c", "-" and "+", matches at 1 and 3 append "a+" and "b+", and the tail
// "c" follows after the loop. `from` must not be empty: it would match at `start` each time and
// the loop would never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        out.append(text.substr(start, found - start));
        out.append(to);
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// The product name becomes the display name in the application menu's predefined items, and
// the About item is rebuilt with the program's metadata.
base::Status fix_product_name(shell::MenuBar& bar, std::string_view product_name, const shell::AboutMetadata& about) {
    // The check for an empty name also keeps replace_all() from being given an empty search text.
    if (bar.items().empty() || product_name.empty()) {
        return {};
    }
    auto* app_menu = bar.items().front().as<shell::Submenu>();
    if (app_menu == nullptr) {
        return {};
    }
    const std::string display_name = display_app_name(product_name);
    // Built from the product name, not the display name, because it is compared with the item's
    // text before that text is rewritten.
    const std::string about_text = "About " + std::string(product_name);
    for (std::size_t position = 0; position < app_menu->items().size(); ++position) {
        auto* item = app_menu->items()[position].as<shell::PredefinedItem>();
        if (item == nullptr || item->text.find(product_name) == std::string::npos) {
            continue;
        }
        std::string new_text = replace_all(item->text, product_name, display_name);
        if (item->text != about_text) {
            item->text = std::move(new_text);
            continue;
        }
        // The About item is swapped for a new one so that it carries the metadata. Removal and
        // insertion use the same position, so the entry count and the index of what follows stay
        // as they were and the loop can go on. `item` must not be used after the removal.
        shell::PredefinedItem rebuilt{.kind = shell::PredefinedKind::about, .text = std::move(new_text), .about = about};
        if (auto removed = app_menu->remove(position); !removed) {
            return removed;
        }
        if (auto inserted = app_menu->insert(position, std::move(rebuilt)); !inserted) {
            return inserted;
        }
    }
    return {};
}

shell::MenuItem added_item(std::string_view id, const char* text, std::optional<std::string> accelerator) {
    return shell::MenuItem{.id = std::string(id), .text = text, .enabled = true, .accelerator = std::move(accelerator)};
}

// Zoom In starts without an accelerator; set_menu_key_equivalent() supplies it once the bar is
// complete.
base::Status add_zoom_items(shell::MenuBar& bar) {
    std::vector<shell::MenuEntry> zoom{
        added_item(kZoomInItemId, "Zoom In", std::nullopt),
        added_item(kZoomOutItemId, "Zoom Out", "CmdOrCtrl+-"),
        added_item(kZoomResetItemId, "Actual Size", "CmdOrCtrl+0"),
    };
    if (auto* view = bar.find_submenu("View")) {
        // The separator is needed only when older entries follow. Inserting at positions 0 to 3
        // keeps the order of the list and pushes the existing entries down by four; a new "View"
        // gets the three items alone.
        zoom.emplace_back(shell::Separator{});
        for (std::size_t position = 0; position < zoom.size(); ++position) {
            if (auto inserted = view->insert(position, std::move(zoom[position])); !inserted) {
                return inserted;
            }
        }
        return {};
    }
    bar.append(shell::Submenu("View", true, std::move(zoom)));
    return {};
}

void add_help_items(shell::MenuBar& bar) {
    std::vector<shell::MenuEntry> help{
        added_item(kWalkthroughsItemId, "Walkthroughs\u2026", std::nullopt),
        added_item(kFeedbackItemId, "Send Feedback or Report a Bug\u2026", std::nullopt),
    };
    if (auto* existing = bar.find_submenu("Help")) {
        for (auto& item : help) {
            existing->append(std::move(item));
        }
        return;
    }
    bar.append(shell::Submenu("Help", true, std::move(help)));
}

base::Status not_found(std::string_view what) {
    return base::fail("native menu item not found: " + std::string(what));
}

}  // namespace

// Works on its own copy of the bar, so when a step fails the half-changed bar is dropped and the
// caller gets just the error. Without a publisher, `authors` keeps its default.
base::Result<shell::MenuBar> build_application_menu(shell::MenuBar default_bar, std::string_view product_name,
                                                    std::string_view version_text,
                                                    std::optional<std::string> publisher,
                                                    std::optional<std::string> copyright) {
    shell::AboutMetadata about;
    about.name = display_app_name(product_name);
    about.version = std::string(version_text);
    if (publisher) {
        about.authors = std::vector<std::string>{std::move(*publisher)};
    }
    about.copyright = std::move(copyright);

    if (auto fixed = fix_product_name(default_bar, product_name, about); !fixed) {
        return base::fail(fixed.error());
    }
    if (auto zoomed = add_zoom_items(default_bar); !zoomed) {
        return base::fail(zoomed.error());
    }
    add_help_items(default_bar);
    return default_bar;
}

// Finds the item by its visible text, not its id, so the titles here must stay equal to those in
// add_zoom_items(). Only the first entry titled "View" is considered: if that one is no submenu,
// the call fails even when another "View" follows.
base::Status set_menu_key_equivalent(shell::MenuBar& bar) {
    if (!shell::is_main_thread()) {
        return base::fail("native menu setup must run on the main thread");
    }
    if (bar.items().empty()) {
        return not_found("main menu");
    }
    const auto titled = [](std::string_view title) {
        return [title](const shell::MenuEntry& entry) { return entry.text() == title; };
    };
    const auto view = std::ranges::find_if(bar.items(), titled("View"));
    if (view == bar.items().end()) {
        return not_found("View");
    }
    auto* submenu = view->as<shell::Submenu>();
    if (submenu == nullptr) {
        return not_found("View submenu");
    }
    for (auto& entry : submenu->items()) {
        if (auto* item = entry.as<shell::MenuItem>(); item != nullptr && item->text == "Zoom In") {
            item->accelerator = std::string(kZoomInAccelerator);
            return {};
        }
    }
    return not_found("Zoom In");
}

// Ids must match exactly. An id without an action gives nullopt, which the click handler in
// setup_application_menu() passes over.
std::optional<DesktopAction> app_menu_action_for(std::string_view id) {
    if (id == kZoomInItemId) {
        return desktop_action::ZoomIn{};
    }
    if (id == kZoomOutItemId) {
        return desktop_action::ZoomOut{};
    }
    if (id == kZoomResetItemId) {
        return desktop_action::ZoomReset{};
    }
    if (id == kWalkthroughsItemId) {
        return desktop_action::OpenWalkthroughs{};
    }
    if (id == kFeedbackItemId) {
        return desktop_action::OpenFeedback{};
    }
    return std::nullopt;
}

base::Status setup_application_menu(shell::Application& app, const config::AppConfig& config,
                                    std::function<void(DesktopAction)> queue_action) {
    auto bar = build_application_menu(shell::default_menu_bar(config.product_name), config.product_name,
                                      config.version_text, std::nullopt, std::nullopt);
    if (!bar) {
        return base::fail(bar.error());
    }
    if (auto keyed = set_menu_key_equivalent(*bar); !keyed) {
        return keyed;
    }
    return shell::install_menu_bar(app, kMainWindowLabel, std::move(*bar),
                                   [queue_action = std::move(queue_action)](std::string_view id) {
                                       // The handler owns `queue_action` and accepts an empty one,
                                       // in which case a click does nothing.
                                       if (auto action = app_menu_action_for(id); action && queue_action) {
                                           queue_action(std::move(*action));
                                       }
                                   });
}

}  // namespace app
