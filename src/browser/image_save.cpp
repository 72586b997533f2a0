/*
 * Saves a picture in two layers: save_image hands owned copies of its arguments to a detached
 * thread, where save_image_now runs the steps in order. The reserved path links those steps:
 * fetch_to fills it, each event carries it, and a failed fetch releases it.
 */
#include "browser/image_save.h"

#include <utility>

#include "base/log.h"
#include "base/thread.h"
#include "browser/browser_events.h"
#include "browser/downloads.h"
#include "browser/image_name.h"

namespace browser_menu {

void save_image_now(shell::EventEmitter& events, std::string_view id, std::string_view address,
                    const base::EnvLookup& env, const HostFilter& refused, std::size_t max_bytes) {
    const auto destination = browser::reserve_download_path(image_file_name(address), env);
    if (!destination) {
        base::log::warn("browser", "image not saved: {}", destination.error());
        return;
    }
    // A data URL may be megabytes long; the user interface needs only to know what it was.
    const std::string_view url = address.starts_with("data:") ? std::string_view("data:image") : address;
    const auto send = [&](browser::DownloadState state) {
        events.emit(std::string(browser::kDownloadEvent), browser::download_payload(id, url, *destination, state));
    };
    send(browser::DownloadState::started);
    if (fetch_to(address, *destination, refused, max_bytes)) {
        send(browser::DownloadState::done);
        return;
    }
    // Comes before the "failed" event, so the reservation has been dealt with by the time a window
    // hears of the failure.
    browser::release_unused_download(*destination);
    send(browser::DownloadState::failed);
}

void save_image(std::shared_ptr<shell::EventEmitter> events, std::string id, std::string address,
                base::EnvLookup env) {
    // Checked here because the thread dereferences the pointer unconditionally.
    if (!events) {
        base::log::warn("browser", "image not saved: nothing to report the save to");
        return;
    }
    // The closure owns the strings that save_image_now only views, and its shared pointer keeps
    // the emitter alive until the last event is sent.
    auto started = base::start_thread(
        "image-save", [events = std::move(events), id = std::move(id), address = std::move(address),
                       env = std::move(env)] { save_image_now(*events, id, address, env); });
    if (!started) {
        base::log::warn("browser", "image not saved: no thread for the save: {}", started.error());
        return;
    }
    started->detach();
}

}  // namespace browser_menu
