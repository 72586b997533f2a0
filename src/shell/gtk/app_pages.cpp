#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "shell/app_pages.h"
#include "shell/event_relay.h"
#include "shell/gtk/app_web_context.h"
#include "shell/gtk/app_webview.h"
#include "shell/gtk/app_webview_script.h"
#include "shell/gtk/surface_encode.h"
#include "shell/gtk/window_core.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {
namespace {

// What a stale interface can be kept in. Cookies, local storage and databases are the user's
// and stay.
constexpr auto kInterfaceCaches = static_cast<WebKitWebsiteDataTypes>(
    WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE |
    WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE | WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS);

class GtkAppPages final : public AppPages, public std::enable_shared_from_this<GtkAppPages> {
public:
    GtkAppPages(Application& app, std::shared_ptr<AppWebContext> context)
        : app_(app), context_(std::move(context)) {}

    ~GtkAppPages() override {
        // The views go before the context they were made in.
        views_.clear();
    }

    base::Result<Window> create_window_on_main(const WindowEntry& entry,
                                               PageWindowOptions options) override {
        KESTROVA_ASSERT_MAIN_THREAD();
        auto window = app_.create_window(entry, options.visibility);
        if (!window) {
            return base::fail(window.error());
        }
        std::shared_ptr<AppWebView> view = AppWebView::create_on_main(
            *context_, AppWebViewOptions{.window_label = entry.label,
                                         .webview_label = entry.label,
                                         .response_hook = std::move(options.response_hook),
                                         .top_frame_scripts = std::move(options.top_frame_scripts),
                                         .named_scripts = std::move(options.named_scripts)});
        if (options.transparent_page) {
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(view->widget(), &clear);
        }
        GtkWindow* native = gtk::native_window(*window);
        std::unique_ptr<LoadOnShow> on_show;
        if (options.visibility == InitialVisibility::hidden &&
            options.hidden_page_load == HiddenPageLoad::when_first_shown) {
            on_show = std::make_unique<LoadOnShow>();
            on_show->pages = this;
            on_show->view = view;
            on_show->page = std::move(options.page);
            on_show->after = std::move(options.load_after_first_paint_of);
            on_show->shown = glib::connect(native, "show", &GtkAppPages::on_first_show, on_show.get());
        } else {
            load_page(view, std::move(options.page), options.load_after_first_paint_of);
        }
        // Placed once its page is asked for: the engine starts its processes while the toolkit
        // realizes the view in the window, not after.
        gtk::set_content(*window, GTK_WIDGET(view->widget()));
        // The view, with its page's listeners and scripts, goes with its window.
        views_[entry.label] = PageView{
            .view = std::move(view),
            .window = native,
            .window_gone = glib::connect(native, "destroy", &GtkAppPages::on_window_destroyed, this),
            .load_on_show = std::move(on_show),
        };
        return window;
    }

    // Loads `page` into `view`, after the first paint of the window labelled `after` when that
    // one is still painting its first page.
    void load_page(const std::shared_ptr<AppWebView>& view, std::string page, const std::string& after) {
        AppWebView* const first = painting_first(after);
        if (first == nullptr) {
            view->load_on_main(page);
        } else {
            load_after_paint(*first, view, std::move(page));
        }
    }

    // Loads `page` into `view` once `first` has painted, or after a while all the same: a page
    // that never finishes loading must not keep this one from loading. Nothing loads once the
    // view has gone with its window.
    void load_after_paint(AppWebView& first, const std::shared_ptr<AppWebView>& view, std::string page) {
        struct PendingLoad {
            std::weak_ptr<AppWebView> view;
            std::string page;
            bool done = false;

            void run() {
                const auto target = view.lock();
                if (std::exchange(done, true) || !target) {
                    return;
                }
                target->load_on_main(page);
            }
        };
        const auto pending = std::make_shared<PendingLoad>(PendingLoad{view, std::move(page)});
        first.after_first_paint_on_main([pending] { pending->run(); });
        const auto longest = static_cast<guint>(kLongestFirstPaintWait.count());
        glib::attach_once(glib::SourcePtr(g_timeout_source_new_seconds(longest)), G_PRIORITY_LOW,
                          [pending] { pending->run(); });
    }

    // The view labelled `label` when it is shown and has yet to paint its first page.
    AppWebView* painting_first(const std::string& label) const {
        if (label.empty()) {
            return nullptr;
        }
        const auto found = views_.find(label);
        if (found == views_.end() || found->second.view->painted_on_main()) {
            return nullptr;
        }
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(found->second.view->widget()));
        return gtk_widget_get_visible(toplevel) ? found->second.view.get() : nullptr;
    }

    std::shared_ptr<EventRelay> event_relay() const override { return relay_; }

    // Main thread, once: the relay and the command rows reach these pages from now on.
    void serve_commands_on_main() {
        relay_ = std::make_shared<EventRelay>(weak_from_this());
        context_->serve_pages_on_main(weak_from_this(), relay_);
    }

    void evaluate(std::string window_label, std::string script) override {
        run_on_main([weak = weak_from_this(), window_label = std::move(window_label),
                     script = std::move(script)] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (WebKitWebView* view = self->view_on_main(window_label)) {
                evaluate_on_main(view, script);
            }
        });
    }

    void set_page_script(std::string window_label, std::string name, std::string script) override {
        run_on_main([weak = weak_from_this(), window_label = std::move(window_label), name = std::move(name),
                     script = std::move(script)] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (const auto found = self->views_.find(window_label); found != self->views_.end()) {
                found->second.view->set_named_script_on_main(name, script);
                found->second.view->evaluate_in_app_document_on_main(script);
            }
        });
    }

    base::Status clear_caches_and_reload(std::string window_label, std::function<void()> then) override {
        return post_to_main([weak = weak_from_this(), window_label = std::move(window_label),
                             then = std::move(then)]() mutable {
            const auto self = weak.lock();
            WebKitWebView* view = self ? self->view_on_main(window_label) : nullptr;
            if (view == nullptr) {
                if (then) {
                    then();
                }
                return;
            }
            // The callback owns the request: GIO calls it exactly once, so `then` runs once.
            auto* pending = new PendingReload{std::move(weak), std::move(window_label), std::move(then)};
            webkit_website_data_manager_clear(webkit_web_view_get_website_data_manager(view), kInterfaceCaches,
                                              0 /* whatever its age */, nullptr, &GtkAppPages::on_caches_cleared,
                                              pending);
        });
    }

    base::Status snapshot_png_on_main(std::string_view window_label,
                                      std::move_only_function<void(std::optional<std::string>)> done) override {
        KESTROVA_ASSERT_MAIN_THREAD();
        WebKitWebView* view = view_on_main(window_label);
        if (view == nullptr) {
            return base::fail("no web view in the window \"" + std::string(window_label) + "\"");
        }
        // The callback owns `done`: GIO calls it exactly once, with the view kept alive meanwhile.
        auto* pending = new PngDone(std::move(done));
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     &GtkAppPages::on_snapshot, pending);
        return {};
    }

    void emit(std::string event, nlohmann::ordered_json payload) override {
        context_->emit(std::move(event), std::move(payload));
    }

    void emit_then(std::string event, nlohmann::ordered_json payload, std::function<void()> taken) override {
        context_->emit_then(std::move(event), std::move(payload), std::move(taken));
    }

    base::Status emit_to(std::string window_label, std::string event, nlohmann::ordered_json payload) override {
        return context_->emit_to(std::move(window_label), std::move(event), std::move(payload));
    }

private:
    struct PendingReload {
        std::weak_ptr<GtkAppPages> pages;
        std::string window_label;
        std::function<void()> then;
    };

    using PngDone = std::move_only_function<void(std::optional<std::string>)>;

    // One window's web view, kept until its window goes. A load waiting for another page's first
    // paint watches it without keeping it.
    // The load a hidden window's page waits with until the window is first shown.
    struct LoadOnShow {
        GtkAppPages* pages = nullptr;
        std::weak_ptr<AppWebView> view;
        std::string page;
        std::string after;  // load_after_first_paint_of
        glib::SignalConnection shown;
    };

    struct PageView {
        std::shared_ptr<AppWebView> view;
        GtkWindow* window = nullptr;  // compared only: the window the view fills
        glib::SignalConnection window_gone;
        std::unique_ptr<LoadOnShow> load_on_show;  // none once loaded, or when loaded at creation
    };

    // Runs once, as the window is first shown; its page stays loaded from then on.
    static void on_first_show(GtkWindow*, gpointer data) {
        auto* pending = static_cast<LoadOnShow*>(data);
        pending->shown.disconnect();
        if (const auto view = pending->view.lock()) {
            pending->pages->load_page(view, std::move(pending->page), pending->after);
        }
    }

    // Runs as the window starts being destroyed, before its content is: the view goes while it
    // still sits in the window, and its label is free for a new window.
    static void on_window_destroyed(GtkWindow* window, gpointer data) {
        std::erase_if(static_cast<GtkAppPages*>(data)->views_,
                      [window](const auto& entry) { return entry.second.window == window; });
    }

    static void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<PngDone> done(static_cast<PngDone*>(data));
        // The engine's reason for giving no picture is not the caller's concern: there is none.
        glib::Error ignored;
        const glib::Owned<cairo_surface_t, cairo_surface_destroy> surface(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, ignored.out()));
        (*done)(gtk::encode_surface(surface.get(), ImageFormat::png));
    }

    WebKitWebView* view_on_main(std::string_view window_label) const {
        const auto found = views_.find(window_label);
        return found == views_.end() ? nullptr : found->second.view->widget();
    }

    static void on_caches_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<PendingReload> pending(static_cast<PendingReload*>(data));
        // A failed clearing still reloads: the page asked for a fresh start either way.
        glib::Error ignored;
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, ignored.out());
        // The window may have gone while the caches were cleared.
        if (const auto self = pending->pages.lock()) {
            if (WebKitWebView* view = self->view_on_main(pending->window_label)) {
                webkit_web_view_reload_bypass_cache(view);
            }
        }
        if (pending->then) {
            pending->then();
        }
    }

    Application& app_;
    std::shared_ptr<AppWebContext> context_;
    std::shared_ptr<EventRelay> relay_;
    std::map<std::string, PageView, std::less<>> views_;
};

}  // namespace

base::Result<std::shared_ptr<AppPages>> AppPages::create_on_main(Application& app, AppPagesOptions options) {
    KESTROVA_ASSERT_MAIN_THREAD();
    auto resolver = std::make_shared<const AssetResolver>(std::move(options.assets), std::move(options.policy));
    auto context = AppWebContext::create_on_main(AppWebContextOptions{
        .resolver = std::move(resolver),
        .access = std::move(options.access),
        .commands = std::move(options.commands),
        .app = &app,
        .data_directory = std::move(options.data_directory),
        .plugins = std::move(options.plugins),
        .open_external = std::move(options.open_external),
    });
    if (!context) {
        return base::fail(context.error());
    }
    auto pages = std::make_shared<GtkAppPages>(app, std::move(*context));
    pages->serve_commands_on_main();
    return pages;
}

}  // namespace shell
