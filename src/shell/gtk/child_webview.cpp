/*
 * Keeps browser views placed over the application's windows, each under a label of its own, and
 * carries out requests made by label. Creation takes a context from BrowserContext, builds a
 * widget on it, places it in the window's overlay and enters the view in views_. Requests on one
 * view mostly go through with_view, which turns an unknown label into an error. A print dialog or
 * a bounded snapshot, which continues later, looks its view up again before using it. Removals of
 * stored data first wait for the store's pending cache writes. start_on_main has to succeed before
 * other calls, because it makes context_.
 */
#include <cmath>
#include <map>
#include <utility>

#include "base/log.h"
#include "shell/child_webview.h"
#include "shell/gtk/app_webview_script.h"
#include "shell/gtk/browser_context.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/child_webview_overlay.h"
#include "shell/gtk/child_webview_view.h"
#include "shell/gtk/store_data.h"
#include "shell/gtk/web_snapshot.h"
#include "shell/identity.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {
namespace {

// NaN and the infinities are refused in each of the four numbers; zero and negative values pass.
bool finite(const ViewBounds& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height);
}

std::string missing(std::string_view label) { return "no web view labelled `" + std::string(label) + "`"; }

// The completion of a store's data removal: runs the caller's `done` and lets it go.
void on_store_data_removed(GObject* source, GAsyncResult* result, gpointer data) {
    // The clear request carried this function as a bare heap pointer. Taking it into a unique_ptr
    // first frees it on every way out, also when the function is empty.
    const std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    glib::Error error;
    // A failure is only logged: `done` has no parameter to report it by, and it still runs, so the
    // caller learns that the attempt is over.
    if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out()) == FALSE) {
        base::log::warn(kShellName, "the site data of a browser store could not be removed: {}", error.message());
    }
    if (*done) {
        (*done)();
    }
}

// Must be owned by a shared_ptr, as ChildWebViews::create_on_main arranges: closures that run
// later are built from weak_from_this, which would otherwise be empty, and their work would be
// dropped. Views that are gone() may still have an entry in views_; find and labels_on_main treat
// them as absent.
class GtkChildWebViews final : public ChildWebViews, public std::enable_shared_from_this<GtkChildWebViews> {
public:
    explicit GtkChildWebViews(Application& app) : app_(app) {}

    // Main thread, once: the engine contexts, whose downloads come back to this object.
    base::Status start_on_main(const std::filesystem::path& data_directory) {
        // A bare `this` is enough here: the callback is stored in the BrowserContext, which this
        // object owns through context_.
        auto context = BrowserContext::create_on_main(
            data_directory, [this](WebKitDownload* download) { adopt_download_on_main(download); });
        if (!context) {
            return base::fail(context.error());
        }
        context_ = std::move(*context);
        return {};
    }

    ~GtkChildWebViews() override {
        // The views go before the context they were made in.
        views_.clear();
    }

    base::Status create_on_main(ChildWebViewOptions options) override {
        KESTROVA_ASSERT_MAIN_THREAD();
        // find passes over a view that is gone(), so its label can be used again while the old
        // entry is still in views_.
        if (find(options.label) != nullptr) {
            return base::fail("a web view labelled `" + options.label + "` already exists");
        }
        if (!finite(options.bounds)) {
            return base::fail("the bounds of a web view must be finite numbers");
        }
        const auto window = app_.window(options.window_label);
        if (!window) {
            return base::fail("no window labelled `" + options.window_label + "`");
        }
        // The steps that can refuse the request all come before the widget is built, so a refusal
        // leaves no half-made view behind.
        auto overlay = gtk::child_overlay_on_main(*window);
        if (!overlay) {
            return base::fail(overlay.error());
        }
        // Stays empty for a store's view, whose context belongs to context_. For a private view it
        // is moved into the ChildWebView below, as nothing else holds that context.
        RoutedWebContext own_context;
        WebKitWebContext* context = nullptr;
        if (options.store) {
            auto store = context_->store_context_on_main(*options.store);
            if (!store) {
                return base::fail(store.error());
            }
            context = *store;
        } else {
            own_context = context_->private_context_on_main();
            context = own_context.context.get();
        }
        auto widget_of_view = BrowserContext::new_view_on_main(
            context, BrowserViewSettings{
                         .user_agent = std::move(options.user_agent),
                         .top_frame_scripts = std::move(options.top_frame_scripts),
                         .own_world_scripts = std::move(options.own_world_scripts),
                     });
        // A private view has no store whose data could be removed later, so only store views are
        // followed.
        if (options.store) {
            context_->follow_store_view_on_main(*options.store, widget_of_view.get());
        }
        auto view = std::make_unique<ChildWebView>(std::move(widget_of_view), std::move(own_context),
                                                   options.window_label, std::move(options.hooks));
        // Read now, because `view` is moved into the table below.
        WebKitWebView* widget = view->widget();
        gtk::place_child_on_main(*overlay, GTK_WIDGET(widget), options.bounds);
        gtk_widget_show(GTK_WIDGET(widget));
        // insert_or_assign and not emplace: an entry left under this label by a view that is
        // gone() has to be replaced, where emplace would keep it and drop the new view.
        views_.insert_or_assign(std::move(options.label), std::move(view));
        return {};
    }

    bool exists_on_main(std::string_view label) const override { return find(label) != nullptr; }

    std::vector<std::string> labels_on_main() const override {
        std::vector<std::string> labels;
        for (const auto& [label, view] : views_) {
            // Keeps the list in step with find: a label given here is one that the other calls
            // accept.
            if (!view->gone()) {
                labels.push_back(label);
            }
        }
        return labels;
    }

    base::Status load_on_main(std::string_view label, const std::string& url) override {
        return with_view(label, [&](ChildWebView& view) {
            webkit_web_view_load_uri(view.widget(), url.c_str());
            return base::Status{};
        });
    }

    base::Result<std::string> url_on_main(std::string_view label) const override {
        const ChildWebView* view = find(label);
        if (view == nullptr) {
            return base::fail(missing(label));
        }
        // Null while the view has no address yet. This is answered with an empty string, so that
        // an error here means an unknown label and nothing else.
        const char* uri = webkit_web_view_get_uri(view->widget());
        return std::string(uri != nullptr ? uri : "");
    }

    base::Status set_bounds_on_main(std::string_view label, ViewBounds bounds) override {
        // Checked before the label, so bad bounds are reported even when there is no such view.
        if (!finite(bounds)) {
            return base::fail("the bounds of a web view must be finite numbers");
        }
        return with_view(label, [&](ChildWebView& view) -> base::Status {
            // The overlay is found through the widget's parent instead of being remembered. A
            // widget that no longer sits in an overlay cannot be placed and is reported like an
            // unknown label.
            GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view.widget()));
            if (parent == nullptr || !GTK_IS_OVERLAY(parent)) {
                return base::fail(missing(label));
            }
            gtk::place_child_on_main(GTK_OVERLAY(parent), GTK_WIDGET(view.widget()), bounds);
            return {};
        });
    }

    base::Status show_on_main(std::string_view label) override {
        return with_view(label, [](ChildWebView& view) {
            gtk_widget_show(GTK_WIDGET(view.widget()));
            return base::Status{};
        });
    }

    base::Status hide_on_main(std::string_view label) override {
        return with_view(label, [](ChildWebView& view) {
            gtk_widget_hide(GTK_WIDGET(view.widget()));
            return base::Status{};
        });
    }

    base::Status focus_on_main(std::string_view label) override {
        return with_view(label, [](ChildWebView& view) {
            gtk_widget_grab_focus(GTK_WIDGET(view.widget()));
            return base::Status{};
        });
    }

    base::Status evaluate_on_main(std::string_view label, std::string_view script) override {
        return with_view(label, [&](ChildWebView& view) {
            // The `shell::` is needed: inside the class the bare name would find the member
            // function and not the free one.
            shell::evaluate_on_main(view.widget(), script);
            return base::Status{};
        });
    }

    base::Status evaluate_in_own_world_on_main(std::string_view label, std::string_view script) override {
        return with_view(label, [&](ChildWebView& view) {
            shell::evaluate_on_main(view.widget(), script, kViewOwnWorld);
            return base::Status{};
        });
    }

    base::Status evaluate_json_on_main(std::string_view label, std::string_view script,
                                       ScriptResultCallback done) override {
        // `done` is moved only once the view is found. For an unknown label it is dropped without
        // being called, and the returned error is the only answer. The other requests with a
        // callback that go through with_view behave the same way.
        return with_view(label, [&](ChildWebView& view) {
            shell::evaluate_json_on_main(view.widget(), script, std::move(done));
            return base::Status{};
        });
    }

    base::Status evaluate_value_on_main(std::string_view label, std::string_view script,
                                        ScriptValueCallback done) override {
        return with_view(label, [&](ChildWebView& view) {
            shell::evaluate_value_on_main(view.widget(), script, std::move(done));
            return base::Status{};
        });
    }

    base::Status snapshot_on_main(std::string_view label, SnapshotRegion region, ImageFormat format,
                                  SnapshotCallback done) override {
        return with_view(label, [&](ChildWebView& view) {
            gtk::snapshot_on_main(view.widget(), region, format, std::move(done));
            return base::Status{};
        });
    }

    base::Status bounded_snapshot_on_main(std::string_view label, SnapshotRegion region, ImageFormat format,
                                          PictureBound bound, BoundedSnapshotCallback done) override {
        return with_view(label, [&](ChildWebView& view) {
            // Works in two steps: the picture is measured, and taken only if the bound admits its
            // size. The closure copies the label, since the caller's string_view may be gone by
            // then, and holds the views weakly, so a pending measurement does not keep them alive.
            // Each path through it either calls `done` once or hands it on.
            gtk::measure_snapshot_on_main(
                view.widget(), region,
                [weak = weak_from_this(), label = std::string(label), widget = view.widget(), region, format, bound,
                 done = std::move(done)](std::optional<PictureSize> size) mutable {
                    if (!size) {
                        done({});
                        return;
                    }
                    // The refusal carries the measured size, so the caller can tell a picture that
                    // is too large from one that could not be had.
                    if (!bound.admits(*size)) {
                        done({.image = std::nullopt, .too_large = *size});
                        return;
                    }
                    // Only a view still shown under its label is pictured: one closed meanwhile
                    // gives no picture.
                    const auto views = weak.lock();
                    const ChildWebView* still = views ? views->find(label) : nullptr;
                    // The label alone would not do: the view may have been closed and another
                    // opened under the same label. Until this test has passed, the saved widget
                    // pointer may be dangling, so it is only compared.
                    if (still == nullptr || still->widget() != widget) {
                        done({});
                        return;
                    }
                    gtk::snapshot_within_on_main(widget, region, format, bound, std::move(done));
                });
            return base::Status{};
        });
    }

    base::Result<bool> only_secure_content_on_main(std::string_view label) const override {
        const ChildWebView* view = find(label);
        if (view == nullptr) {
            return base::fail(missing(label));
        }
        return view->only_secure_content_on_main();
    }

    base::Status set_zoom_on_main(std::string_view label, double zoom) override {
        // NaN has to be caught by isfinite, since `NaN <= 0` is false. A zoom of 1.0 is the normal
        // size, so 0.5 halves it.
        if (!std::isfinite(zoom) || zoom <= 0) {
            return base::fail("the zoom of a web view must be a positive finite number");
        }
        return with_view(label, [&](ChildWebView& view) {
            webkit_web_view_set_zoom_level(view.widget(), zoom);
            return base::Status{};
        });
    }

    base::Status print_on_main(std::string_view label) override {
        // Success means only that the dialog has been queued; the status of the queueing itself
        // goes back to the caller.
        return with_view(label, [&](ChildWebView& view) {
            // The dialog is modal and runs a loop of its own: the caller gets its answer first.
            return post_to_main([weak = weak_from_this(), label = std::string(label), widget = view.widget()] {
                // The locked pointer keeps this object alive while the dialog's loop runs, even if
                // its other owners let go in the meantime.
                if (const auto views = weak.lock()) {
                    views->run_print_dialog_on_main(label, widget);
                }
            });
        });
    }

    base::Status reload_from_origin_on_main(std::string_view label) override {
        return with_view(label, [](ChildWebView& view) {
            webkit_web_view_reload_bypass_cache(view.widget());
            return base::Status{};
        });
    }

    void remove_store_data_on_main(const StoreIdentifier& store, std::function<void()> done) override {
        if (!is_main_thread()) {
            if (done) {
                done();
            }
            return;
        }
        // Opens the store if it is not open yet, so that data an earlier run left on disk is
        // reached too. The manager is not kept for the removal, which looks it up again after the
        // wait.
        auto manager = store_manager_on_main(store);
        if (!manager) {
            base::log::warn(kShellName, "the site data of a browser store could not be removed: {}", manager.error());
            if (done) {
                done();
            }
            return;
        }
        after_store_writes_on_main(store, [done = std::move(done)](WebKitWebsiteDataManager* data) mutable {
            // Every kind, and a time span of 0: whatever its age.
            webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, &on_store_data_removed,
                                              new std::function<void()>(std::move(done)));
        });
    }

    void store_records_on_main(const StoreIdentifier& store, WebsiteDataRecordsCallback done) override {
        KESTROVA_ASSERT_MAIN_THREAD();
        auto manager = store_manager_on_main(store);
        if (!manager) {
            done(base::fail(std::move(manager.error())));
            return;
        }
        // Listing does not wait for pending cache writes as the removals do, so what a view has
        // only just loaded may not be listed yet.
        gtk::fetch_records_on_main(*manager, std::move(done));
    }

    void remove_store_records_on_main(const StoreIdentifier& store, RecordSelector select,
                                      StoreDoneCallback done) override {
        KESTROVA_ASSERT_MAIN_THREAD();
        // Tests only that the store can be opened, so that a failure reaches `done` at once,
        // before any waiting begins.
        if (auto manager = store_manager_on_main(store); !manager) {
            done(base::fail(std::move(manager.error())));
            return;
        }
        after_store_writes_on_main(store, [select = std::move(select), done = std::move(done)](
                                              WebKitWebsiteDataManager* data) mutable {
            gtk::remove_records_on_main(data, std::move(select), std::move(done));
        });
    }

    base::Status cookies_on_main(std::string_view label, StoreCookiesCallback done) override {
        return with_view(label, [&](ChildWebView& view) {
            // This is the cookie jar of the view's context: a private view's own, or the one that
            // all views on the same store share.
            gtk::read_cookies_on_main(cookie_manager(view), std::move(done));
            return base::Status{};
        });
    }

    base::Status delete_cookie_on_main(std::string_view label, const StoreCookie& cookie,
                                       StoreDoneCallback done) override {
        return with_view(label, [&](ChildWebView& view) {
            // On a store's view this takes the cookie away from the other views on that store as
            // well.
            gtk::delete_cookie_on_main(cookie_manager(view), cookie, std::move(done));
            return base::Status{};
        });
    }

    base::Status close_on_main(std::string_view label) override {
        KESTROVA_ASSERT_MAIN_THREAD();
        const auto found = views_.find(label);
        // A view that is gone() already counts as missing. Its entry stays until the label is used
        // again or this object is destroyed.
        if (found == views_.end() || found->second->gone()) {
            return base::fail(missing(label));
        }
        // Out of the table first: destroying the widget may run code that looks views up.
        auto view = std::move(found->second);
        views_.erase(found);
        view.reset();
        return {};
    }

    void focus_page_on_main(std::string_view window_label) override {
        KESTROVA_ASSERT_MAIN_THREAD();
        // An unknown window, or one without a page widget, is passed over silently, as there is no
        // status to return.
        if (const auto window = app_.window(window_label)) {
            if (GtkWidget* page = gtk::page_widget_on_main(*window)) {
                gtk_widget_grab_focus(page);
            }
        }
    }

    // The pointer is borrowed and lasts until the view is closed or replaced, so code that
    // continues later must call this again. It is public because child_webview_widget_on_main uses
    // it from outside the class.
    ChildWebView* find(std::string_view label) const {
        KESTROVA_ASSERT_MAIN_THREAD();
        const auto found = views_.find(label);
        return found == views_.end() || found->second->gone() ? nullptr : found->second.get();
    }

private:
    // The view labelled `label`, if it is still the one whose widget is `widget`.
    void run_print_dialog_on_main(const std::string& label, const WebKitWebView* widget) {
        // Between the request and this call the view may have been closed, or replaced under the
        // same label; in both cases no dialog is shown.
        const ChildWebView* view = find(label);
        if (view == nullptr || view->widget() != widget) {
            return;
        }
        // This gives the topmost ancestor, which is a window only while the view sits in one.
        // Otherwise the dialog is run without a parent.
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view->widget()));
        const auto operation =
            glib::ObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view->widget()));
        webkit_print_operation_run_dialog(operation.get(), GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
    }

    void adopt_download_on_main(WebKitDownload* download) {
        // Null when the download has no web view; it then matches no entry and is cancelled below.
        WebKitWebView* widget = webkit_download_get_web_view(download);
        for (const auto& [label, view] : views_) {
            if (widget != nullptr && view->widget() == widget) {
                view->adopt_download_on_main(download);
                return;
            }
        }
        // No view of ours asked for it (or it has closed): nothing decides where it would go.
        webkit_download_cancel(download);
    }

    // Runs `removal` with the store's data manager once the disk cache holds what the store's
    // views had finished by now, so that the removal takes that too. Dropped unrun when these
    // views have gone by then.
    template <class Removal>
    void after_store_writes_on_main(const StoreIdentifier& store, Removal removal) {
        // `store` and `removal` are copied, because the closure may run after the caller has
        // returned. std::function accepts only copyable closures, so whatever a caller's `removal`
        // captures must be copyable too.
        context_->after_store_writes_on_main(store, [weak = weak_from_this(), store, removal]() mutable {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            // Both callers have opened the store just before, and stores stay open, so this finds
            // the existing context and does not make a new one.
            if (auto manager = self->store_manager_on_main(store)) {
                removal(*manager);
            }
        });
    }

    // The manager is borrowed from the store's context, which context_ keeps. A store not used
    // before is opened by this call, and that fails when its folder cannot be made.
    base::Result<WebKitWebsiteDataManager*> store_manager_on_main(const StoreIdentifier& store) {
        auto context = context_->store_context_on_main(store);
        if (!context) {
            return base::fail(std::move(context.error()));
        }
        return webkit_web_context_get_website_data_manager(*context);
    }

    static WebKitCookieManager* cookie_manager(ChildWebView& view) {
        return webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view.widget()));
    }

    // Runs `op` before returning and does not store it, so the callers' lambdas may capture by
    // reference. Anything that `op` passes on for later use has to be copied or moved.
    template <class Op>
    base::Status with_view(std::string_view label, Op op) {
        ChildWebView* view = find(label);
        if (view == nullptr) {
            return base::fail(missing(label));
        }
        return op(*view);
    }

    // Not owned: the application has to outlive this object.
    Application& app_;
    std::unique_ptr<BrowserContext> context_;
    // std::less<> lets a string_view be looked up without building a std::string first.
    std::map<std::string, std::unique_ptr<ChildWebView>, std::less<>> views_;
};

}  // namespace

base::Result<std::shared_ptr<ChildWebViews>> ChildWebViews::create_on_main(Application& app,
                                                                           BrowserContextOptions options) {
    KESTROVA_ASSERT_MAIN_THREAD();
    auto views = std::make_shared<GtkChildWebViews>(app);
    // On failure the only pointer to the object is dropped on return, so no caller gets one
    // without its context_.
    if (auto started = views->start_on_main(options.data_directory); !started) {
        return base::fail(started.error());
    }
    return views;
}

namespace gtk {

WebKitWebView* child_webview_widget_on_main(const ChildWebViews& views, std::string_view label) {
    // The cast is unchecked: `views` must come from ChildWebViews::create_on_main, which makes
    // this type. The widget handed out still belongs to its view, so it must not be kept past the
    // view's closing.
    const ChildWebView* view = static_cast<const GtkChildWebViews&>(views).find(label);
    return view != nullptr ? view->widget() : nullptr;
}

}  // namespace gtk

}  // namespace shell
