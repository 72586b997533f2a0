/*
 * Holds tray icons and menu items as handles to shared cores, whose values may be read and changed
 * from any thread. A setter checks the text, stores it in the core under its mutex, then has the
 * main thread read the stored value back and pass it to the platform view. Icons are also kept by
 * id in a registry among the application's records, made when the first icon is registered, so
 * find_tray_icon returns a handle to the same core.
 */
#include "shell/tray.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>

#include "base/text.h"
#include "shell/main_thread.h"
#include "shell/tray_core.h"

namespace shell {

namespace {

// The registry's key among the application's records: no command table names it.
constexpr std::string_view kTrayIconsKey = "shell.trayIcons";

struct TrayIconRegistry {
    std::mutex mutex;
    std::map<std::string, TrayIcon, std::less<>> icons;
};

// Gives null until the first icon has been registered, so callers must test the result.
std::shared_ptr<TrayIconRegistry> registry_of(Application& app) {
    auto found = app.state().get<TrayIconRegistry>(kTrayIconsKey, "tray");
    return found ? *found : nullptr;
}

// Runs `show` on the main thread: at once when already there, else queued. `show` reads the
// record's values when it runs, so of several changes racing from different threads the
// platform always ends on the one the record holds last.
template <class Show>
base::Status show_on_main(Show show) {
    if (is_main_thread()) {
        show();
        return {};
    }
    return post_to_main(std::move(show));
}

base::Status refresh_item(const std::shared_ptr<detail::TrayItemCore>& core) {
    // An item without a live view has nothing to redraw; the change simply stays in the core.
    if (!detail::is_placed(*core)) {
        return {};
    }
    return show_on_main([core] {
        std::shared_ptr<detail::TrayItemView> view;
        std::string text;
        bool enabled = false;
        {
            std::lock_guard lock(core->mutex);
            // The view may have gone between the check above and this run, so the weak reference
            // is locked again and tested below. The strong reference then keeps the view alive
            // during show.
            view = core->view.lock();
            text = core->text;
            enabled = core->enabled;
        }
        // Called after the mutex is released, so a view that reads the item back through its
        // getters does not deadlock.
        if (view) {
            view->show(text, enabled);
        }
    });
}

std::string item_text_name(const std::string& id) { return "the text of tray menu item `" + id + "`"; }

}  // namespace

namespace detail {

TrayIconCore::~TrayIconCore() {
    // With no view, or already on the main thread, the member's own destruction right after this
    // body is enough.
    if (!view || is_main_thread()) {
        return;
    }
    // Platform objects may only be released on the main thread. When the loop has ended the
    // closure is dropped without running and the view is left to the process's end.
    auto* held = new std::shared_ptr<TrayIconView>(std::move(view));
    // The closure captures a raw pointer on purpose: capturing the shared pointer would release
    // the view on whatever thread destroys an unrun closure.
    run_on_main([held] { delete held; });
}

base::Status check_tray_text(std::string_view text, std::string_view what) {
    if (!base::text::is_valid_utf8(text)) {
        return base::fail(std::string(what) + " is not valid UTF-8");
    }
    // NUL is valid UTF-8, so the check above does not exclude it.
    if (text.find('\0') != std::string_view::npos) {
        return base::fail(std::string(what) + " contains a NUL character");
    }
    return {};
}

bool is_placed(const TrayItemCore& item) {
    std::lock_guard lock(item.mutex);
    return !item.view.expired();
}

// Keeps only a weak reference, so the caller must own the view; once it is destroyed, is_placed
// answers false again.
void place_item(TrayItemCore& item, const std::shared_ptr<TrayItemView>& view) {
    std::lock_guard lock(item.mutex);
    item.view = view;
}

bool register_tray_icon(Application& app, const TrayIcon& icon) {
    auto registry = registry_of(app);
    if (!registry) {
        // Icons are created on the main thread only, so no other registry can appear between
        // the look-up and this registration.
        registry = std::make_shared<TrayIconRegistry>();
        app.state().manage(kTrayIconsKey, registry);
    }
    std::lock_guard lock(registry->mutex);
    // emplace leaves an existing entry alone, so a second icon with the same id is not stored and
    // the result is false. The stored copy shares the icon's core and keeps it alive as long as
    // the registry.
    return registry->icons.emplace(icon.id(), icon).second;
}

}  // namespace detail

// ---- TrayMenuItem ----

base::Result<TrayMenuItem> TrayMenuItem::create(TrayMenuItemOptions options) {
    static std::atomic<std::uint64_t> generated{0};
    // The counter advances only for items without an id: the first such item becomes
    // "menu-item-1", the next "menu-item-2", whatever named items come between. Being atomic, it
    // gives concurrent callers different numbers.
    std::string id = options.id ? std::move(*options.id) : "menu-item-" + std::to_string(++generated);
    if (id.empty()) {
        return base::fail("a tray menu item needs a non-empty id");
    }
    // Must come before the id is moved into the core, because the error message names it.
    if (auto valid = detail::check_tray_text(options.text, item_text_name(id)); !valid) {
        return base::fail(std::move(valid.error()));
    }
    auto core = std::make_shared<detail::TrayItemCore>();
    core->id = std::move(id);
    core->text = std::move(options.text);
    core->enabled = options.enabled;
    return TrayMenuItem(std::move(core));
}

// Read without the mutex and returned by reference: the id is set in create, before the core is
// shared, and no setter here changes it.
const std::string& TrayMenuItem::id() const { return core_->id; }

std::string TrayMenuItem::text() const {
    std::lock_guard lock(core_->mutex);
    return core_->text;
}

bool TrayMenuItem::enabled() const {
    std::lock_guard lock(core_->mutex);
    return core_->enabled;
}

base::Status TrayMenuItem::set_text(std::string text) const {
    // Checked before anything is stored, so a refused text leaves the old one in place.
    if (auto valid = detail::check_tray_text(text, item_text_name(core_->id)); !valid) {
        return valid;
    }
    {
        std::lock_guard lock(core_->mutex);
        core_->text = std::move(text);
    }
    // The lock must be released by now, since refresh_item takes the same non-recursive mutex. If
    // posting fails, the error is returned but text() already gives the new value.
    return refresh_item(core_);
}

base::Status TrayMenuItem::set_enabled(bool enabled) const {
    {
        std::lock_guard lock(core_->mutex);
        core_->enabled = enabled;
    }
    return refresh_item(core_);
}

// ---- TrayIcon ----

TrayIcon::TrayIcon(std::shared_ptr<detail::TrayIconCore> core) : core_(std::move(core)) {}

const std::string& TrayIcon::id() const { return core_->id; }

bool TrayIcon::image_is_template() const { return core_->image_is_template; }

std::string TrayIcon::tooltip() const {
    std::lock_guard lock(core_->mutex);
    return core_->tooltip;
}

std::optional<std::string> TrayIcon::title() const {
    std::lock_guard lock(core_->mutex);
    return core_->title;
}

base::Status TrayIcon::set_tooltip(std::string tooltip) const {
    if (auto valid = detail::check_tray_text(tooltip, "the tooltip of tray icon `" + core_->id + "`"); !valid) {
        return valid;
    }
    {
        std::lock_guard lock(core_->mutex);
        core_->tooltip = std::move(tooltip);
    }
    // Captures the core rather than this handle, which may be destroyed before the closure runs.
    return show_on_main([core = core_] {
        std::string current;
        {
            std::lock_guard lock(core->mutex);
            current = core->tooltip;
        }
        if (core->view) {
            core->view->show_tooltip(current);
        }
    });
}

base::Status TrayIcon::set_title(std::optional<std::string> title) const {
    // An unset title skips the check and is passed on to the view as unset, which differs from an
    // empty string.
    if (title) {
        if (auto valid = detail::check_tray_text(*title, "the title of tray icon `" + core_->id + "`"); !valid) {
            return valid;
        }
    }
    {
        std::lock_guard lock(core_->mutex);
        core_->title = std::move(title);
    }
    return show_on_main([core = core_] {
        std::optional<std::string> current;
        {
            std::lock_guard lock(core->mutex);
            current = core->title;
        }
        if (core->view) {
            core->view->show_title(current);
        }
    });
}

std::optional<TrayIcon> find_tray_icon(Application& app, std::string_view id) {
    auto registry = registry_of(app);
    if (!registry) {
        return std::nullopt;
    }
    std::lock_guard lock(registry->mutex);
    // The map's transparent comparison lets the string view be looked up without building a
    // string.
    const auto found = registry->icons.find(id);
    if (found == registry->icons.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace shell
