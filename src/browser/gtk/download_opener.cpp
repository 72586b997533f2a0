// Showing downloaded files with the desktop's own tools: the file manager's FileManager1
// interface on the session bus to reveal a file, GIO's default application to open one. Both
// answer later; a failure then is logged, since the command has long returned.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "base/glib/gio_completion.h"
#include "base/glib/gio_worker.h"
#include "base/glib/glib_ptr.h"
#include "base/log.h"
#include "browser/downloads.h"
#include "browser/gtk/log_target.h"
#include "base/glib/default_app_launch.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;
namespace glib = base::glib;

base::Result<std::string> file_uri(const fs::path& file) {
    glib::Error error;
    const glib::OwnedText uri(g_filename_to_uri(file.c_str(), nullptr, error.out()));
    if (!uri) {
        return base::fail(error.message());
    }
    return std::string(uri.get());
}

void launch_default(std::string uri) {
    base::glib::launch_default_app_for_uri(uri, [uri](base::Status launched) {
        if (!launched) {
            base::log::warn(kLogTarget, "could not open {}: {}", uri, launched.error());
        }
    });
}

// A reveal under way: the file to show, and its folder to open should the file manager not
// answer the call.
struct Reveal {
    std::string file;
    std::string folder;
};

void fall_back(const Reveal& reveal, const std::string& reason) {
    base::log::info(kLogTarget, "the file manager could not show {} ({}); opening its folder", reveal.file, reason);
    launch_default(reveal.folder);
}

void show_items(Reveal reveal) {
    glib::session_bus(nullptr, [reveal = std::move(reveal)](auto bus) mutable {
        if (!bus) {
            fall_back(reveal, bus.error());
            return;
        }
        const char* uris[] = {reveal.file.c_str(), nullptr};
        GVariant* arguments = g_variant_new("(^ass)", uris, "");
        g_dbus_connection_call(
            bus->get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            glib::run_completion,
            glib::completion([reveal = std::move(reveal)](GObject* source, GAsyncResult* result) {
                glib::Error error;
                const glib::VariantPtr reply(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
                if (!reply) {
                    fall_back(reveal, error.message());
                }
            }));
    });
}

class SystemDownloadOpener final : public DownloadOpener {
public:
    base::Status reveal(const fs::path& file) override {
        auto uri = file_uri(file);
        auto folder = file_uri(file.parent_path());
        if (!uri || !folder) {
            return base::fail(uri ? folder.error() : uri.error());
        }
        show_items(Reveal{std::move(*uri), std::move(*folder)});
        return {};
    }

    base::Status open(const fs::path& file) override {
        auto uri = file_uri(file);
        if (!uri) {
            return base::fail(uri.error());
        }
        launch_default(std::move(*uri));
        return {};
    }
};

}  // namespace

std::shared_ptr<DownloadOpener> system_download_opener() { return std::make_shared<SystemDownloadOpener>(); }

}  // namespace browser_profile
