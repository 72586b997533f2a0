/*
 * Keeps one web view per window label and carries the program's page calls to it on GTK.
 * AppPages::create_on_main builds the asset resolver, then the context the views share, then the
 * pages object; create_window_on_main fills a window and records its view. Script calls go through
 * run_on_main and look the view up by label there, while events are handed straight to the
 * context.
 */
#include <map>

#include "shell/app_pages.h"
#include "shell/gtk/app_context.h"
#include "shell/gtk/app_webview.h"
#include "shell/gtk/app_webview_script.h"
#include "shell/gtk/window_core.h"
#include "shell/main_thread.h"

namespace shell {
namespace {

class GtkAppPages final : public AppPages, public std::enable_shared_from_this<GtkAppPages> {
public:
    GtkAppPages(Application& app, std::shared_ptr<AppContext> context)
        : app_(app), context_(std::move(context)) {}

    ~GtkAppPages() override {
        // The views go before the context they were made in.
        views_.clear();
    }

    base::Result<Window> create_window_on_main(const config::WindowEntry& entry,
                                               PageWindowOptions options) override {
        KESTROVA_ASSERT_MAIN_THREAD();
        // A failed window ends the call here, before a view is made or views_ changes.
        auto window = app_.create_window(entry, options.visibility);
        if (!window) {
            return base::fail(window.error());
        }
        auto view = AppWebView::create_on_main(
            *context_, AppWebViewOptions{.window_label = entry.label,
                                         .webview_label = entry.label,
                                         .response_hook = std::move(options.response_hook),
                                         .top_frame_scripts = std::move(options.top_frame_scripts),
                                         .named_scripts = std::move(options.named_scripts)});
        gtk::set_content(*window, GTK_WIDGET(view->widget()));
        // options.page is still intact here, because only other members of options were moved from
        // above.
        view->load_on_main(options.page);
        // Storing under a label that is already in the map destroys the view held there before.
        views_[entry.label] = std::move(view);
        return window;
    }

    void evaluate(std::string window_label, std::string script) override {
        // The closure holds a weak pointer, so a queued script neither prolongs the life of the
        // pages nor touches them once they are gone. This needs the object to be owned by a
        // shared_ptr, as create_on_main makes it; otherwise weak_from_this is empty and nothing
        // runs.
        run_on_main([weak = weak_from_this(), window_label = std::move(window_label),
                     script = std::move(script)] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            // The lookup happens when the closure runs, not when evaluate is called; a label
            // without a view drops the script silently.
            if (const auto found = self->views_.find(window_label); found != self->views_.end()) {
                evaluate_on_main(found->second->widget(), script);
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
                // The view gets the script under its name, and the same text is evaluated at once,
                // so the document already loaded gets it without a reload.
                found->second->set_named_script_on_main(name, script);
                evaluate_on_main(found->second->widget(), script);
            }
        });
    }

    void emit(std::string event, nlohmann::json payload) override {
        context_->emit(std::move(event), std::move(payload));
    }

    void emit_to(std::string window_label, std::string event, nlohmann::json payload) override {
        context_->emit_to(std::move(window_label), std::move(event), std::move(payload));
    }

private:
    // Held by reference: the Application must outlive this object.
    Application& app_;
    std::shared_ptr<AppContext> context_;
    std::map<std::string, std::unique_ptr<AppWebView>, std::less<>> views_;
};

}  // namespace

base::Result<std::shared_ptr<AppPages>> AppPages::create_on_main(Application& app, AppPagesOptions options) {
    KESTROVA_ASSERT_MAIN_THREAD();
    auto resolver = std::make_shared<const AssetResolver>(std::move(options.assets), std::move(options.policy));
    auto context = AppContext::create_on_main(AppContextOptions{
        .resolver = std::move(resolver),
        .access = std::move(options.access),
        .commands = std::move(options.commands),
        .data_directory = std::move(options.data_directory),
    });
    if (!context) {
        return base::fail(context.error());
    }
    return std::make_shared<GtkAppPages>(app, std::move(*context));
}

}  // namespace shell
