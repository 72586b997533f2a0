/*
 * Opens, places, drives and closes web views of other sites inside the main window. A request
 * names its view by id; label_for() turns that into the label under which both the window shell
 * and the shared BrowserState know the view. The browser_ functions check the id, find or create
 * the view, call the shell, and then bring the state's marks (shown, private, picking) into line.
 * BrowserViews owns the shell's child views, created on demand, and keeps the list of open views
 * in step with them. Work that finishes later holds views and state weakly and recognises its view
 * by number, since a label can be used again.
 */
#include "browser/browser_views.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "browser/browser_label.h"
#include "browser/browser_url.h"
#include "browser/page_scripts.h"
#include "browser/page_signal.h"
#include "browser/profile.h"
#include "browser/view_hooks.h"
#include "shell/main_thread.h"

namespace browser {
namespace {

bool blank(std::string_view text) { return base::text::trim(text).empty(); }

// The scripts every view runs in the page's world at the start of each top-level document: the
// page helper first, then the page's own, when it gave one.
std::vector<std::string> top_frame_scripts(const std::optional<std::string>& init_script) {
    std::vector<std::string> scripts{page_helper_script()};
    if (init_script && !blank(*init_script)) {
        // A script of white space alone counts as none, leaving just the helper.
        scripts.push_back(*init_script);
    }
    return scripts;
}

// The view of `id`, when it is open.
struct OpenView {
    std::string label;
    // Borrowed from BrowserViews, which may drop it in close_all_on_main(), so it is for use
    // within one call and not for keeping.
    shell::ChildWebViews* views = nullptr;
};

// Has three outcomes, so callers test twice: a failure when the id gives no label, an empty
// optional when no such view is open, else the view. It asks existing_views_on_main(), so a mere
// lookup never creates the child views.
base::Result<std::optional<OpenView>> open_view(BrowserViews& browser, std::string_view id) {
    auto label = label_for(id);
    if (!label) {
        return base::fail(std::move(label.error()));
    }
    shell::ChildWebViews* views = browser.existing_views_on_main();
    if (views == nullptr || !views->exists_on_main(*label)) {
        return std::optional<OpenView>();
    }
    return std::optional<OpenView>(OpenView{std::move(*label), views});
}

}  // namespace

BrowserViews::BrowserViews(shell::Application& app, BrowserViewsOptions options)
    : app_(app), options_(std::move(options)) {
    // menu() dereferences this pointer unchecked, so a null one from the caller must be replaced
    // here.
    if (!options_.menu) {
        options_.menu = no_page_menu();
    }
}

// Does nothing when close_all_on_main() already ran at exit, as views_ is null by then.
BrowserViews::~BrowserViews() { close_all_on_main(); }

// A failed creation leaves views_ null, so the next call tries again.
base::Result<shell::ChildWebViews*> BrowserViews::views_on_main() {
    if (!views_) {
        auto made = shell::ChildWebViews::create_on_main(app_, {.data_directory = options_.data_directory});
        if (!made) {
            return base::fail(std::move(made.error()));
        }
        views_ = std::move(*made);
    }
    return views_.get();
}

bool BrowserViews::exists_on_main(std::string_view label) const {
    return views_ && views_->exists_on_main(label);
}

base::Result<std::uint64_t> BrowserViews::create_view_on_main(shell::ChildWebViewOptions options) {
    auto views = views_on_main();
    if (!views) {
        return base::fail(std::move(views.error()));
    }
    // Taken before the view exists because the hook below captures it. The number tells this view
    // from a later one under the same label.
    const std::uint64_t number = state_->open.next_number();
    // The list follows every address the view reports; a hook the caller gave still hears of them.
    options.hooks.url_changed = [state = std::weak_ptr<BrowserState>(state_), label = options.label, number,
                                 also = std::move(options.hooks.url_changed)](const std::string& url) {
        // The shell keeps this hook, so it holds the state weakly: a report that comes after the
        // state is gone skips the list but still reaches the caller's hook.
        if (const auto held = state.lock()) {
            held->open.navigated(label, number, url);
        }
        if (also) {
            also(url);
        }
    };
    // Copied because options is moved from in the next statement, while the label is needed after
    // it.
    const std::string label = options.label;
    if (auto created = (*views)->create_on_main(std::move(options)); !created) {
        return base::fail(std::move(created.error()));
    }
    state_->open.opened(label, number);
    // An address reported during creation came before opened() had listed the view, so the current
    // one is read once more here.
    if (auto url = (*views)->url_on_main(label); url && !url->empty()) {
        state_->open.navigated(label, number, *url);
    }
    return number;
}

base::Status BrowserViews::close_view_on_main(std::string_view label) {
    if (!views_) {
        return base::fail("no web view labelled `" + std::string(label) + "`");
    }
    auto closed = views_->close_on_main(label);
    // A view that could not be closed is no longer there either (its window went with it).
    state_->open.closed(label);
    return closed;
}

void BrowserViews::close_all_on_main() {
    if (!views_) {
        return;
    }
    // Statuses are dropped so that one view failing to close doesn't keep the rest open.
    for (const std::string& label : views_->labels_on_main()) {
        (void)close_view_on_main(label);
    }
    // Once the owning pointer is gone, completions holding weak_views() find nothing to act on,
    // and existing_views_on_main() answers null.
    views_.reset();
}

// Without a browser, the state is a fresh empty one rather than null, so readers can use it
// without a test.
BrowserRef::BrowserRef(const std::shared_ptr<BrowserViews>& browser)
    : views(browser),
      state(browser ? browser->shared_state() : std::make_shared<const BrowserState>()),
      env(browser ? browser->env() : base::EnvLookup(base::process_env)) {}

// The comma expression makes the add branch yield false, so showing a view never moves the focus;
// only a remove() that answers true does.
void set_shown(BrowserViews& browser, std::string_view label, bool shown) {
    const bool removed = shown ? (browser.state().shown.add(label), false) : browser.state().shown.remove(label);
    // After the list's lock is let go: the focus change calls into the window shell.
    if (removed) {
        if (shell::ChildWebViews* views = browser.existing_views_on_main()) {
            views->focus_page_on_main(kMainWindowLabel);
        }
    }
}

// The id and address are checked before any state changes. A view already open under the label is
// just navigated; otherwise one is created on no address, then loaded, listed as shown and zoomed,
// in that order.
base::Status browser_open(BrowserViews& browser, const std::shared_ptr<shell::EventEmitter>& events,
                          OpenRequest request) {
    auto label = label_for(request.id);
    if (!label) {
        return base::fail(std::move(label.error()));
    }
    auto url = normalize_browser_url(request.url);
    if (!url) {
        return base::fail(std::move(url.error()));
    }
    if (browser.exists_on_main(*label)) {
        // Only the address changes: placement, profile and scripts stay as they were made.
        browser_profile::mark_private(browser.state(), *label, request.private_view);
        return browser.existing_views_on_main()->load_on_main(*label, *url);
    }
    // The flag is spent here even if the view cannot be made below.
    const bool wipe = !request.persist && !request.private_view && claim_session_wipe(browser.state());
    if (!browser.app().window(kMainWindowLabel)) {
        return base::fail("main window not found");
    }
    std::optional<std::string> user_agent;
    // A blank user agent counts as none given.
    if (request.user_agent && !blank(*request.user_agent)) {
        user_agent = std::string(base::text::trim(*request.user_agent));
    }
    // A page may ask for a view before its layout is known: 0 by 300 becomes 1 by 300.
    // browser_set_bounds() hides such small sizes instead.
    request.bounds.width = std::max(request.bounds.width, 1.0);
    request.bounds.height = std::max(request.bounds.height, 1.0);
    auto created = browser.create_view_on_main(shell::ChildWebViewOptions{
        .label = *label,
        .window_label = std::string(kMainWindowLabel),
        .store = request.private_view ? std::nullopt : std::optional(browser_profile::kSharedStore),
        .user_agent = std::move(user_agent),
        .top_frame_scripts = top_frame_scripts(request.init_script),
        .own_world_scripts = {page_signals_script(kSentinelHost, shell::kOwnWorldHandler, allowed_keys_json())},
        .bounds = request.bounds,
        .hooks = view_hooks(browser, events, *label, request.id),
    });
    if (!created) {
        return base::fail(std::move(created.error()));
    }
    // Never null here, since create_view_on_main() has just succeeded and so made the child views.
    shell::ChildWebViews& children = *browser.existing_views_on_main();
    // A wiped store is cleared before the page may set anything in it: the view waits on a
    // blank page until the removal has completed.
    if (!wipe) {
        if (auto loaded = children.load_on_main(*label, *url); !loaded) {
            return loaded;
        }
    }
    set_shown(browser, *label, true);
    // A missing or non-finite zoom leaves the view's own untouched; 10 would be applied as 4.0.
    if (const auto zoom = clamp_zoom(request.zoom)) {
        if (auto zoomed = children.set_zoom_on_main(*label, *zoom); !zoomed) {
            return zoomed;
        }
    }
    browser_profile::mark_private(browser.state(), *label, request.private_view);
    // Wiping takes persist and private_view both false, plus a successful claim. The && stops
    // before claim_session_wipe() for other requests, so those don't use the claim up.
    if (wipe) {
        // For this view only: one closed meanwhile, and another opened under its label, stays
        // where its own open sent it.
        browser_profile::remove_all(browser, [views = browser.weak_views(),
                                              state = std::weak_ptr<const BrowserState>(browser.shared_state()),
                                              label = *label, number = *created, url = *url] {
            // The lambda owns copies of label and url, as this function's locals may be gone when
            // it runs. If the view was number 7 and its label now belongs to number 8, the
            // comparison below fails and nothing is loaded.
            const auto held_views = views.lock();
            const auto held_state = state.lock();
            if (!held_views || !held_state) {
                return;
            }
            if (const auto view = held_state->open.find(label); view && view->number == number) {
                (void)held_views->load_on_main(label, url);
            }
        });
    }
    return {};
}

base::Status browser_set_bounds(BrowserViews& browser, std::string_view id, shell::ViewBounds bounds, bool visible,
                                std::optional<double> zoom) {
    auto view = open_view(browser, id);
    if (!view) {
        return base::fail(std::move(view.error()));
    }
    if (!*view) {
        return {};
    }
    const auto& [label, views] = **view;
    // Either side below 2 hides the view: 1.5 by 600 does, 2 by 2 does not. Bounds and zoom passed
    // along with a hide are ignored.
    if (bounds.width < 2 || bounds.height < 2 || !visible) {
        if (auto hidden = views->hide_on_main(label); !hidden) {
            return hidden;
        }
        set_shown(browser, label, false);
        return {};
    }
    // Size and zoom are set before showing, so a hidden view doesn't appear at its old place
    // first. Any failure returns before the shown list changes.
    if (auto placed = views->set_bounds_on_main(label, bounds); !placed) {
        return placed;
    }
    if (const auto clamped = clamp_zoom(zoom)) {
        if (auto zoomed = views->set_zoom_on_main(label, *clamped); !zoomed) {
            return zoomed;
        }
    }
    if (auto shown = views->show_on_main(label); !shown) {
        return shown;
    }
    set_shown(browser, label, true);
    return {};
}

base::Status browser_command(BrowserViews& browser, std::string_view id, std::string_view action) {
    auto view = open_view(browser, id);
    if (!view) {
        return base::fail(std::move(view.error()));
    }
    // Unlike browser_set_bounds(), a closed view is an error here, and it is reported before the
    // action is even looked at.
    if (!*view) {
        return base::fail("browser view for " + std::string(id) + " is no longer open");
    }
    const auto& [label, views] = **view;
    // Actions match exactly, case included. The first four run as script in the page; print and
    // hardReload go through native calls.
    if (action == "back") {
        return views->evaluate_on_main(label, "history.back()");
    }
    if (action == "forward") {
        return views->evaluate_on_main(label, "history.forward()");
    }
    if (action == "reload") {
        return views->evaluate_on_main(label, "location.reload()");
    }
    if (action == "stop") {
        return views->evaluate_on_main(label, "window.stop()");
    }
    if (action == "print") {
        return views->print_on_main(label);
    }
    if (action == "hardReload") {
        return browser_profile::hard_reload(browser, label);
    }
    return base::fail("unknown browser action: " + std::string(action));
}

base::Status browser_close(BrowserViews& browser, std::string_view id) {
    auto label = label_for(id);
    if (!label) {
        return base::fail(std::move(label.error()));
    }
    if (browser.exists_on_main(*label)) {
        if (auto closed = browser.close_view_on_main(*label); !closed) {
            return closed;
        }
    }
    // Cleared even when no view was open, so that no mark passes to a later view under the same
    // label.
    browser_profile::mark_private(browser.state(), *label, false);
    set_picking(browser.state(), *label, false);
    set_shown(browser, *label, false);
    return {};
}

base::Status browser_open_devtools(BrowserViews& browser, std::string_view id) {
    auto view = open_view(browser, id);
    if (!view) {
        return base::fail(std::move(view.error()));
    }
    if (!*view) {
        return base::fail("browser is not open");
    }
    // Reached only for an open view; a bad id or a closed view gets its own message above.
    return base::fail("this build doesn't include the web inspector");
}

base::Status browser_pick(BrowserViews& browser, std::string_view id, bool active) {
    auto view = open_view(browser, id);
    if (!view) {
        return base::fail(std::move(view.error()));
    }
    if (!*view) {
        return base::fail("browser is not open");
    }
    const auto& [label, views] = **view;
    set_picking(browser.state(), label, active);
    // The picker gets the same host and handler name as the signals script installed by
    // browser_open(), so both report through one channel.
    return views->evaluate_in_own_world_on_main(
        label, active ? picker_script(kSentinelHost, shell::kOwnWorldHandler) : std::string(kPickerStopExpression));
}

}  // namespace browser
