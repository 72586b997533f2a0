#pragma once
// Web views of other sites placed inside one of the application's windows, above the window's
// own page, at a position and size the page chooses (the page draws the chrome around them).
// They live in web engine contexts apart from the application's: no application scheme, no
// command bridge, and no message handler the page can reach (the one a view has belongs to the
// view's own script world). A view either keeps its site data in a persistent store
// named by a 16-byte identifier (cookies and site data kept on disk across runs, shared by
// every view on that store) or is private, with storage of its own that dies with it.
//
// Main thread only, like every *_on_main call; other threads reach it with shell::call_on_main.
// A page never gets a window of its own: its requests for one go to the new-window hook, and
// its own requests to print open nothing (only print_on_main does).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/application.h"
#include "shell/store_data.h"

namespace shell {

// Logical pixels, relative to the window's content area (below a menu bar, if any).
struct ViewBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Names a persistent store of site data; another identifier is another, empty store.
using StoreIdentifier = std::array<std::uint8_t, 16>;

enum class NavigationVerdict { allow, deny };
enum class LoadPhase { started, finished };

// Called on the main thread while the view exists; an empty hook is not called.
struct ChildWebViewHooks {
    // Asked before a navigation goes ahead, with the URL it goes to. WebKitGTK does not say
    // which frame navigates, so the navigations of frames inside the page are asked about too.
    std::function<NavigationVerdict(const std::string& url)> navigation{};
    // A script of the view's own world (ChildWebViewOptions::own_world_scripts, or one run by
    // evaluate_in_own_world_on_main) sent this text. The page's scripts share the document with
    // that world but none of its objects, so no script of the page, nor of a frame in it, can
    // send or forge such a message.
    std::function<void(const std::string& message)> own_world_message{};
    std::function<void(const std::string& title)> title_changed{};
    // The URL is the view's current one when the phase is reported.
    std::function<void(LoadPhase phase, const std::string& url)> load_changed{};
    std::function<void(const std::string& url)> url_changed{};
    // A page asked for a new window (a link with a new-window target, window.open) on the
    // user's click or key: the URL it asked for. No window or view is ever made for it. What a
    // page asks on its own, without the user's gesture, is dropped unreported, as browsers
    // block such pop-ups.
    std::function<void(const std::string& url)> new_window{};
    // A download is about to be saved: its URL and the file name the engine suggests (may be
    // empty). Returns the file to save it as, or none to cancel it. The file may exist already
    // (an empty placeholder the hook made for it): it is replaced. Without this hook every
    // download is cancelled, so that nothing is written where the program did not choose.
    std::function<std::optional<std::filesystem::path>(const std::string& url, const std::string& suggested_name)>
        download_destination{};
    // A download ended: its URL, the file it was saved as (none when it never got one), and
    // whether it succeeded. Once per download the destination hook did not cancel; never for a
    // download still running when its view closes (it is cancelled then). A server's error
    // answer (status 400 or above) is asked a destination like any download, then fails at
    // that file without writing into it.
    std::function<void(const std::string& url, const std::optional<std::filesystem::path>& file, bool succeeded)>
        download_finished{};
};

// The name under which the scripts of a view's own world find their message handler.
inline constexpr std::string_view kOwnWorldHandler = "kestrova";

// While a download runs, the engine writes it beside its destination under the destination's
// name followed by this, and renames it when it is complete: a destination's name must leave
// room for it.
inline constexpr std::string_view kDownloadPartSuffix = ".wkdownload";

struct ChildWebViewOptions {
    std::string label{};
    std::string window_label{};
    // The persistent store the view keeps its site data in; none: a private store of its own
    // that goes with the view.
    std::optional<StoreIdentifier> store{};
    // Empty or absent: the engine's default.
    std::optional<std::string> user_agent{};
    // Run in every top-level document at its start, before the page's own scripts.
    std::vector<std::string> top_frame_scripts{};
    // Run in every top-level document at its start too, in the view's own world: they see the
    // page's document but not its scripts' objects, and send own-world messages with
    // window.webkit.messageHandlers[kOwnWorldHandler].postMessage(text) (text only).
    std::vector<std::string> own_world_scripts{};
    ViewBounds bounds{};
    ChildWebViewHooks hooks{};
};

struct BrowserContextOptions {
    // Each persistent store keeps its site data, caches and cookies in a folder of its own
    // below this one, named after the identifier's bytes (so another identifier is another,
    // empty profile).
    std::filesystem::path data_directory{};
};

// The completion value as JSON text ("null" for undefined), or the engine's message.
using ScriptResultCallback = std::function<void(base::Result<std::string> json)>;
// The completion value as JSON text; none when it has no JSON form (undefined, a function, a
// date); or the engine's message when the script threw.
using ScriptValueCallback = std::function<void(base::Result<std::optional<std::string>> json)>;

// What a snapshot shows: the part of the page in view, or the whole document.
enum class SnapshotRegion { visible, full_document };
enum class ImageFormat { jpeg, png };
// The encoded picture at the page's own pixel size (JPEG at the encoder's default quality);
// none when the engine gave no picture or it could not be encoded (a page too large for one
// image).
using SnapshotCallback = std::function<void(std::optional<std::string> image)>;

// A picture's size in device pixels.
struct PictureSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The largest picture a bounded snapshot takes, in device pixels.
struct PictureBound {
    std::int64_t side = 0;  // on either side
    std::int64_t area = 0;  // width times height
    bool admits(PictureSize size) const {
        return size.width <= side && size.height <= side && size.width * size.height <= area;
    }
};

// What a bounded snapshot gives: the encoded picture; or, for a page larger than the bound, its
// size (nothing of it was captured or encoded); or neither when the engine gave no picture or it
// could not be encoded.
struct BoundedSnapshot {
    std::optional<std::string> image;
    std::optional<PictureSize> too_large;
};
using BoundedSnapshotCallback = std::function<void(BoundedSnapshot outcome)>;

class ChildWebViews {
public:
    // Main thread, once the application's loop is ready.
    static base::Result<std::shared_ptr<ChildWebViews>> create_on_main(Application& app,
                                                                       BrowserContextOptions options);
    virtual ~ChildWebViews() = default;

    // Adds a shown view, showing a blank page, to the window. Fails when the label is in use,
    // the window does not exist, or the bounds are not finite. Widths and heights below one
    // pixel count as one.
    virtual base::Status create_on_main(ChildWebViewOptions options) = 0;
    virtual bool exists_on_main(std::string_view label) const = 0;
    virtual std::vector<std::string> labels_on_main() const = 0;

    // Each fails with "no web view labelled `…`" when the view does not exist.
    virtual base::Status load_on_main(std::string_view label, const std::string& url) = 0;
    // The current URL; empty before the first load.
    virtual base::Result<std::string> url_on_main(std::string_view label) const = 0;
    virtual base::Status set_bounds_on_main(std::string_view label, ViewBounds bounds) = 0;
    virtual base::Status show_on_main(std::string_view label) = 0;
    virtual base::Status hide_on_main(std::string_view label) = 0;
    virtual base::Status focus_on_main(std::string_view label) = 0;
    // Runs `script` in the top frame; the result and any exception are ignored.
    virtual base::Status evaluate_on_main(std::string_view label, std::string_view script) = 0;
    // The same in the view's own world (see own_world_scripts), where the page cannot reach.
    virtual base::Status evaluate_in_own_world_on_main(std::string_view label, std::string_view script) = 0;
    // `done` is called later on the main thread, only when this returns success.
    virtual base::Status evaluate_json_on_main(std::string_view label, std::string_view script,
                                               ScriptResultCallback done) = 0;
    // Like evaluate_json_on_main, telling a value without JSON form apart from null.
    virtual base::Status evaluate_value_on_main(std::string_view label, std::string_view script,
                                                ScriptValueCallback done) = 0;
    // Pictures the page; `done` is called once, later, only when this returns success: on the
    // thread that encoded the picture, which need not be the main thread.
    virtual base::Status snapshot_on_main(std::string_view label, SnapshotRegion region, ImageFormat format,
                                          SnapshotCallback done) = 0;
    // The same for a picture no larger than `bound`. The size the picture would have is
    // measured first, by a script in a world of the program's own (the page's scripts cannot
    // change what it reads), and a page above the bound is not captured at all; a picture that
    // still comes out larger (the page grew meanwhile) is not encoded.
    virtual base::Status bounded_snapshot_on_main(std::string_view label, SnapshotRegion region, ImageFormat format,
                                                  PictureBound bound, BoundedSnapshotCallback done) = 0;
    // Whether the page came over https with a certificate free of errors and has loaded no
    // insecure content since it was committed.
    virtual base::Result<bool> only_secure_content_on_main(std::string_view label) const = 0;
    // The page zoom; 1.0 is the normal size. Fails unless it is a positive finite number.
    virtual base::Status set_zoom_on_main(std::string_view label, double zoom) = 0;
    // Opens the print dialog for the page; returns at once (the dialog runs later on the main
    // loop, and not at all when the view has closed by then).
    virtual base::Status print_on_main(std::string_view label) = 0;
    // Reloads the current page from its origin, bypassing caches.
    virtual base::Status reload_from_origin_on_main(std::string_view label) = 0;
    // Removes and destroys the view; its hooks are not called again.
    virtual base::Status close_on_main(std::string_view label) = 0;

    // Gives the keyboard focus back to the window's own page. Nothing without such a window.
    virtual void focus_page_on_main(std::string_view window_label) = 0;

    // Removes every kind of site data of every age from the store (opening it first when no
    // view has), then calls `done` once on the main thread, also when the removal failed (which
    // is logged). Called off the main thread it calls `done` at once and removes nothing.
    // What the store held when this was called goes, the disk-cache records the engine is still
    // to write for loads that had ended by then included: the removal waits for those (a few
    // seconds at most, and only after recent loads). `done` is dropped unrun when these views go
    // first.
    virtual void remove_store_data_on_main(const StoreIdentifier& store, std::function<void()> done) = 0;

    // The store's records of every kind of data (opening the store first when no view has), in
    // the engine's order. `done` runs once, later, on the main thread.
    virtual void store_records_on_main(const StoreIdentifier& store, WebsiteDataRecordsCallback done) = 0;
    // Removes every kind of data of the store's records that `select` chooses, then runs `done`
    // once, later, on the main thread; with none chosen, nothing is removed. Like
    // remove_store_data_on_main, it takes the records still to be written for loads that had
    // ended when it was called.
    virtual void remove_store_records_on_main(const StoreIdentifier& store, RecordSelector select,
                                              StoreDoneCallback done) = 0;
    // The cookies of the store the view keeps its data in. `done` is called later, only when
    // this returns success.
    virtual base::Status cookies_on_main(std::string_view label, StoreCookiesCallback done) = 0;
    // Deletes one cookie read by cookies_on_main from the view's store; the same terms.
    virtual base::Status delete_cookie_on_main(std::string_view label, const StoreCookie& cookie,
                                               StoreDoneCallback done) = 0;
};

}  // namespace shell
