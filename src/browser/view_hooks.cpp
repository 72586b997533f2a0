#include "browser/view_hooks.h"

#include <optional>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/url.h"
#include "browser/browser_events.h"
#include "browser/download_name.h"
#include "browser/downloads.h"
#include "browser/page_signal.h"

namespace browser {
namespace {

// Emits to every application window; a failure (the pages are gone) is of no consequence.
class EventSink {
public:
    explicit EventSink(const std::shared_ptr<shell::EventEmitter>& events) : events_(events) {}

    void operator()(std::string_view event, const nlohmann::ordered_json& payload) const {
        if (const auto events = events_.lock()) {
            events->emit(std::string(event), payload);
        }
    }

private:
    std::weak_ptr<shell::EventEmitter> events_;
};

// Signals come only through the view's own world. A navigation to the signal host is the page's
// own doing (or a frame's in it), and is refused unread, so the page stays where it is and the
// sentinel host is never asked for.
shell::NavigationVerdict on_navigation(const std::string& url) {
    return is_signal_address(url) ? shell::NavigationVerdict::deny : shell::NavigationVerdict::allow;
}

// Turns a signal of the page signals script or the picker into its event or the page menu.
void on_signal(BrowserViews& browser, const EventSink& emit, const std::string& label, const std::string& id,
               const std::string& message) {
    const auto signal = page_signal(message);
    if (!signal) {
        return;
    }
    if (!within_limits(*signal)) {
        base::log::warn("browser", "a page signal of the browser view {} was dropped: its payload is over the limits "
                        "the page scripts keep to", label);
        return;
    }
    if (const auto* picked = std::get_if<Picked>(&*signal)) {
        // Only while picking: one report per activation, none from a page acting on its own.
        if (take_picking(browser.state(), label)) {
            emit(kPickedEvent, picked_payload(id, picked->payload));
        }
    } else if (const auto* key = std::get_if<Key>(&*signal)) {
        if (is_allowed_key(key->combination)) {
            emit(kKeyEvent, key_payload(id, key->combination));
        }
    } else if (const auto* menu = std::get_if<Menu>(&*signal)) {
        browser.menu().show(id, menu->payload);
    }
}

}  // namespace

shell::ChildWebViewHooks view_hooks(BrowserViews& browser, const std::shared_ptr<shell::EventEmitter>& events,
                                    std::string label, std::string id) {
    const EventSink emit(events);
    shell::ChildWebViewHooks hooks;
    hooks.navigation = &on_navigation;
    hooks.own_world_message = [&browser, emit, label, id](const std::string& message) {
        on_signal(browser, emit, label, id, message);
    };
    hooks.title_changed = [emit, id](const std::string& title) { emit(kTitleEvent, title_payload(id, title)); };
    hooks.new_window = [emit, id](const std::string& url) {
        // The page's own pages decide whether to open the address in a view of theirs.
        if (base::is_web_url(url)) {
            emit(kNewWindowEvent, new_window_payload(id, url));
        }
    };
    hooks.download_destination = [&browser, emit, id](const std::string& url, const std::string& suggested)
        -> std::optional<std::filesystem::path> {
        // The file is made here, exclusively, so that a file that appeared since the name was
        // chosen is never replaced.
        auto file = browser::reserve_download_path(download_name(url, suggested), browser.env());
        if (!file) {
            return std::nullopt;
        }
        emit(kDownloadEvent, download_payload(id, url, *file, DownloadState::started));
        return *file;
    };
    hooks.download_finished = [emit, id](const std::string& url, const std::optional<std::filesystem::path>& file,
                                         bool succeeded) {
        if (!succeeded && file) {
            browser::release_unused_download(*file);
        }
        emit(kDownloadEvent, download_payload(id, url, file, succeeded ? DownloadState::done : DownloadState::failed));
    };
    hooks.load_changed = [&browser, emit, label, id](shell::LoadPhase phase, const std::string& url) {
        const bool loading = phase == shell::LoadPhase::started;
        if (loading) {
            // The picker dies with the page it ran in.
            set_picking(browser.state(), label, false);
        }
        emit(kNavigatedEvent, navigated_payload(id, url, loading));
    };
    return hooks;
}

}  // namespace browser
