#pragma once
// The application's own pages: the web engine context that serves them through the
// application scheme, with the command bridge, and the windows that show them. Portable: the
// program builds its windows through this and never touches the web engine itself.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/window_entry.h"
#include "shell/access_control.h"
#include "shell/application.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/csp_header.h"
#include "shell/events.h"
#include "shell/external_opener.h"
#include "shell/main_thread.h"
#include "shell/plugin.h"
#include "shell/scheme_hook.h"
#include "shell/window.h"

namespace shell {

namespace commands {
class CommandTable;
}
class EventRelay;

struct AppPagesOptions {
    std::shared_ptr<const AssetProvider> assets;
    PagePolicySettings policy;
    std::shared_ptr<const AccessControl> access;
    // The program's commands; none: every one is not found.
    std::shared_ptr<const commands::CommandTable> commands;
    // Where the pages' storage (local storage, caches) lives; in memory when absent.
    std::optional<std::filesystem::path> data_directory;
    // Plug-ins of the pages: scripts for every page, and the "plugin:<name>|…" calls they answer.
    std::vector<std::shared_ptr<PagePlugin>> plugins{};
    // Opens on the desktop the web and mail addresses the user leaves the pages for (a link to
    // another site, a new window); empty: they are only refused. Called on the main thread.
    ExternalOpener open_external{};
};

// When the page of a window created hidden loads: with the window, or only once the window is
// first shown, so that a window most runs never show costs no web process.
enum class HiddenPageLoad { at_creation, when_first_shown };

struct PageWindowOptions {
    InitialVisibility visibility = InitialVisibility::shown;
    // A window created shown loads its page at once either way; once loaded, the page stays
    // while the window is hidden again.
    HiddenPageLoad hidden_page_load = HiddenPageLoad::at_creation;
    // The page the window opens: a path of the application scheme, or a full address that the
    // program chooses to show (the window's scripts do not run in another origin's document).
    std::string page = "index.html";
    // Sees every response of the application scheme to this window.
    ResponseHook response_hook;
    // Run in every top-level document of the window at its start, before the page's scripts,
    // when the document is of an application origin (never in another site's).
    std::vector<std::string> top_frame_scripts;
    // The same, kept under names that set_page_script can replace later.
    std::map<std::string, std::string, std::less<>> named_scripts;
    // The web view draws no background of its own: what the page leaves clear shows the
    // window's (see-through in a transparent window).
    bool transparent_page = false;
    // The label of another window: this window's page loads only once that window's page has
    // first painted, so that its web process does not compete with that page's start (or after
    // kLongestFirstPaintWait all the same). At once when that window is hidden, has no page or
    // has painted already.
    std::string load_after_first_paint_of;
};

// How long a window's page waits at most for another window's first paint before it loads.
inline constexpr std::chrono::seconds kLongestFirstPaintWait{30};

class AppPages : public EventEmitter {
public:
    // Main thread, once the application's loop is ready (in its setup).
    static base::Result<std::shared_ptr<AppPages>> create_on_main(Application& app, AppPagesOptions options);

    // Builds the window of `entry` with one web view labelled like the window, showing
    // `options.page`. Main thread. Fails when the label is in use or the window cannot be built.
    virtual base::Result<Window> create_window_on_main(const WindowEntry& entry,
                                                       PageWindowOptions options) = 0;

    // Runs `script` in the top frame of the window's web view, without waiting for it. Any
    // thread; nothing happens when there is no such window.
    virtual void evaluate(std::string window_label, std::string script) = 0;

    // Gives the window's web view a document-start script under `name`, replacing the one it
    // had under that name: every later document of its top frame that is of an application
    // origin runs it before its own scripts. The current document also runs it now when it is
    // of an application origin. Any thread; nothing happens when there is no such window.
    virtual void set_page_script(std::string window_label, std::string name, std::string script) = 0;

    // Empties the HTTP caches (disk and memory), the Cache Storage, the offline application
    // caches and the service workers of the window's web view, then reloads its page from the
    // origin and runs `then` once; cookies and other storage stay. The pages share that data,
    // so the caches of every window go, but only this one reloads. Any thread: the work is
    // posted to the main thread, and only a failure to post is returned (`then` never runs).
    // With no such window `then` runs there at once and nothing is cleared. An empty `then`
    // is allowed.
    virtual base::Status clear_caches_and_reload(std::string window_label, std::function<void()> then) = 0;

    // Takes a picture of what the window's web view shows now (its visible area) and gives
    // `done` its PNG bytes, on the main thread, once: none when the engine gave no picture or it
    // could not be encoded. Main thread. Fails at once, dropping `done` unrun, when the window
    // has no web view.
    virtual base::Status snapshot_png_on_main(std::string_view window_label,
                                              std::move_only_function<void(std::optional<std::string>)> done) {
        (void)window_label;
        (void)done;
        return base::fail("these pages show no web view");
    }

    // Events to these pages for holders that may outlive them, the commands that run as tasks
    // among them. The program releases it at the end of the run, before it lets go of the pages.
    virtual std::shared_ptr<EventRelay> event_relay() const = 0;
};

// The pages for work that runs off the main thread: never held there, only reached from work
// it posts to the main thread. The pages may go while such work runs; with their web views they
// go on the main thread, where the program lets go of them.
class PagesOnMain {
public:
    PagesOnMain() = default;
    explicit PagesOnMain(std::weak_ptr<AppPages> pages) : pages_(std::move(pages)) {}

    // Main thread. The pages while they exist; null once they are gone, or when there were none.
    std::shared_ptr<AppPages> lock_on_main() const {
        KESTROVA_ASSERT_MAIN_THREAD();
        return pages_.lock();
    }

private:
    std::weak_ptr<AppPages> pages_;
};

}  // namespace shell
