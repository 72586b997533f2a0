/*
 * Carries a right-click in a page through to the chosen menu action. The page menu reads the
 * payload and posts a popup, which stores the target in the process-wide pending slot. A later
 * menu event is matched by its id prefix, turned into an action and run against a copy of that
 * slot. Because time passes between the two halves, the action looks the view up again and does
 * nothing if it has closed.
 */
#include "browser/browser_menu.h"

#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "browser/browser_events.h"
#include "browser/browser_label.h"
#include "shell/child_webview.h"
#include "shell/context_menu.h"
#include "shell/main_thread.h"

namespace browser_menu {
namespace {

constexpr std::string_view kLogTarget = "browser";

class NativePageMenu final : public browser::PageMenu {
public:
    explicit NativePageMenu(shell::Application& app) : app_(&app) {}

    // Both parameters are views into the caller's text, which may be gone when the posted closure
    // runs. The closure therefore owns a copy of the id and a target already read from the
    // payload.
    void show(std::string_view id, std::string_view payload) override {
        // Posted, not run here: the navigation handler that calls this is inside the engine's
        // decision, and the menu must not pop up in the middle of it. A closure that cannot be
        // posted (the loop is ending) is dropped.
        (void)shell::post_to_main(
            [app = app_, id = std::string(id), target = page_menu_target_or_empty(payload)] {
                // A missing main window counts as success in popup, so it leaves no warning here.
                if (auto shown = popup(*app, id, target); !shown) {
                    base::log::warn(kLogTarget, "context menu failed: {}", shown.error());
                }
            });
    }

private:
    // Posted closures are dropped when the loop ends, before the application goes.
    shell::Application* app_;
};

void copy_to_clipboard(const MenuServices& services, std::string_view text) {
    if (!services.write_clipboard) {
        return;
    }
    if (auto written = services.write_clipboard(text); !written) {
        base::log::warn(kLogTarget, "copy failed: {}", written.error());
    }
}

// The address comes from the page, so anything that is not a web address is dropped before an
// event is sent. The event carries the id the user interface chose, not the label derived from it.
void open_in_new_tab(const MenuServices& services, const std::string& browser_id, const std::string& url) {
    if (!base::is_web_url(url)) {
        return;
    }
    if (const auto events = services.events.lock()) {
        events->emit(std::string(browser::kNewWindowEvent), browser::new_window_payload(browser_id, url));
    }
}

void open_in_system_browser(const MenuServices& services, const std::string& url) {
    if (base::is_web_url(url) && services.open_external) {
        // Not waited for; a failure is dropped.
        services.open_external(url, {});
    }
}

}  // namespace

std::shared_ptr<browser::PageMenu> make_page_menu(shell::Application& app) {
    return std::make_shared<NativePageMenu>(app);
}

base::Status popup(shell::Application& app, std::string_view browser_id, const PageMenuTarget& target) {
    // This check comes before popup_with so that a popup that cannot be shown leaves the earlier
    // pending target in place.
    if (!app.window(browser::kMainWindowLabel)) {
        return {};
    }
    return popup_with(
        [&app](const shell::MenuList& entries) {
            return shell::build_context_menu(app, browser::kMainWindowLabel, entries);
        },
        PENDING, browser_id, target);
}

// The handler takes the services over and keeps them for later events; the views and the emitter
// inside are weak references, so it does not prolong their lives.
void install(shell::Application& app, MenuServices services) {
    shell::add_menu_event_handler(
        app, [services = std::move(services)](std::string_view item_id) { handle_menu_event(services, item_id); });
}

void handle_menu_event(const MenuServices& services, std::string_view item_id) {
    if (!item_id.starts_with(kItemPrefix)) {
        return;
    }
    // The prefix is known to be there, so cutting off its length leaves just the action's own id.
    const auto action = Action::from_id(item_id.substr(kItemPrefix.size()));
    if (!action) {
        return;
    }
    // A copy: the lock is never held while an action runs.
    if (const auto pending = PENDING.copy()) {
        run(services, *pending, *action);
    }
}

// The label is derived again from the remembered id: "tab 1" loses its space and becomes
// "browser-tab1".
void run(const MenuServices& services, const Pending& pending, Action action) {
    const auto label = browser::label_for(pending.browser_id);
    // This shared pointer must stay in scope for the whole function, since it keeps the owner of
    // the raw views pointer alive.
    const auto browser = services.views.lock();
    shell::ChildWebViews* views = browser ? browser->existing_views_on_main() : nullptr;
    // The order matters: the label and the pointer are tested before the last condition
    // dereferences them.
    if (!label || views == nullptr || !views->exists_on_main(*label)) {
        return;
    }
    // Read now rather than at the popup, so the page actions use the address the view shows at
    // selection time, while link, image and selection date from the right-click. An address that
    // cannot be read becomes empty text.
    const std::string page_address = views->url_on_main(*label).value_or("");
    const PageMenuTarget& target = pending.target;
    switch (action) {
        case Action::open_link_tab:
            open_in_new_tab(services, pending.browser_id, target.link);
            return;
        case Action::open_link_system:
            open_in_system_browser(services, target.link);
            return;
        case Action::copy_link:
            copy_to_clipboard(services, target.link);
            return;
        case Action::open_image_tab:
            open_in_new_tab(services, pending.browser_id, target.image);
            return;
        case Action::save_image:
            // No web-address test here, unlike the tab and system-browser actions, because a data
            // URL is also a valid image to save.
            if (services.save_image) {
                services.save_image(pending.browser_id, target.image);
            }
            return;
        case Action::copy_image_address:
            copy_to_clipboard(services, target.image);
            return;
        case Action::copy:
            copy_to_clipboard(services, target.selection);
            return;
        // The page's own history and reload, as its scripts would call them; not awaited.
        case Action::back:
            (void)views->evaluate_on_main(*label, "history.back()");
            return;
        case Action::forward:
            (void)views->evaluate_on_main(*label, "history.forward()");
            return;
        case Action::reload:
            (void)views->evaluate_on_main(*label, "location.reload()");
            return;
        case Action::open_page_system:
            open_in_system_browser(services, page_address);
            return;
        case Action::copy_page_address:
            copy_to_clipboard(services, page_address);
            return;
        case Action::inspect:
            return;
    }
}

}  // namespace browser_menu
