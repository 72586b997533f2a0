// Showing downloaded files with the desktop's own tools: the file manager's FileManager1
// interface on the session bus to reveal a file, GIO's default application to open one. Both
// answer later; a failure then is logged, since the command has long returned.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "browser/downloads.h"
#include "shell/gtk/glib_ptr.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;
namespace glib = shell::glib;

constexpr std::string_view kLogTarget = "browser";

base::Result<std::string> file_uri(const fs::path& file) {
    glib::Error error;
    const glib::OwnedText uri(g_filename_to_uri(file.c_str(), nullptr, error.out()));
    if (!uri) {
        return base::fail(error.message());
    }
    return std::string(uri.get());
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
    glib::Error error;
    if (g_app_info_launch_default_for_uri_finish(result, error.out()) == FALSE) {
        base::log::warn(kLogTarget, "could not open {}: {}", *uri, error.message());
    }
}

void launch_default(std::string uri) {
    auto owned = std::make_unique<std::string>(std::move(uri));
    const char* text = owned->c_str();
    g_app_info_launch_default_for_uri_async(text, nullptr, nullptr, launched, owned.release());
}

// A reveal under way: the file to show, and its folder to open should the file manager not
// answer the call.
struct Reveal {
    std::string file;
    std::string folder;
};

void fall_back(std::unique_ptr<Reveal> reveal, const glib::Error& error) {
    base::log::info(kLogTarget, "the file manager could not show {} ({}); opening its folder", reveal->file,
                    error.message());
    launch_default(std::move(reveal->folder));
}

void items_shown(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    glib::Error error;
    const glib::VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply) {
        fall_back(std::move(reveal), error);
    }
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    glib::Error error;
    const auto bus = glib::ObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, error.out()));
    if (!bus) {
        fall_back(std::move(reveal), error);
        return;
    }
    const char* uris[] = {reveal->file.c_str(), nullptr};
    GVariant* arguments = g_variant_new("(^ass)", uris, "");
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", arguments, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, items_shown, reveal.release());
}

class SystemDownloadOpener final : public DownloadOpener {
public:
    base::Status reveal(const fs::path& file) override {
        auto uri = file_uri(file);
        auto folder = file_uri(file.parent_path());
        if (!uri || !folder) {
            return base::fail(uri ? folder.error() : uri.error());
        }
        auto pending = std::make_unique<Reveal>(Reveal{std::move(*uri), std::move(*folder)});
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, pending.release());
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
