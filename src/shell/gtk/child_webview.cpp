#include <cmath>
#include <map>

#include "shell/child_webview.h"
#include "shell/gtk/app_webview_script.h"
#include "shell/gtk/browser_context.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/child_webview_overlay.h"
#include "shell/gtk/child_webview_view.h"
#include "shell/main_thread.h"

namespace shell {
namespace {

bool finite(const ViewBounds& b) {
    return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height);
}

std::string missing(std::string_view label) { return "no web view labelled `" + std::string(label) + "`"; }

class GtkChildWebViews final : public ChildWebViews {
public:
    GtkChildWebViews(Application& app, std::unique_ptr<BrowserContext> context)
        : app_(app), context_(std::move(context)) {}

    ~GtkChildWebViews() override {
        // The views go before the context they were made in.
        views_.clear();
    }

    base::Status create_on_main(ChildWebViewOptions options) override {
        KESTROVA_ASSERT_MAIN_THREAD();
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
        auto overlay = gtk::child_overlay_on_main(*window);
        if (!overlay) {
            return base::fail(overlay.error());
        }
        auto view = std::make_unique<ChildWebView>(context_->new_view_on_main(BrowserViewSettings{
                                                       .profile = options.profile,
                                                       .user_agent = std::move(options.user_agent),
                                                       .top_frame_scripts = std::move(options.top_frame_scripts),
                                                   }),
                                                   options.window_label, std::move(options.hooks));
        WebKitWebView* widget = view->widget();
        gtk::place_child_on_main(*overlay, GTK_WIDGET(widget), options.bounds);
        gtk_widget_show(GTK_WIDGET(widget));
        views_.insert_or_assign(std::move(options.label), std::move(view));
        return {};
    }

    bool exists_on_main(std::string_view label) const override { return find(label) != nullptr; }

    std::vector<std::string> labels_on_main() const override {
        std::vector<std::string> labels;
        for (const auto& [label, view] : views_) {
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
        const char* uri = webkit_web_view_get_uri(view->widget());
        return std::string(uri != nullptr ? uri : "");
    }

    base::Status set_bounds_on_main(std::string_view label, ViewBounds bounds) override {
        if (!finite(bounds)) {
            return base::fail("the bounds of a web view must be finite numbers");
        }
        return with_view(label, [&](ChildWebView& view) -> base::Status {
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
            shell::evaluate_on_main(view.widget(), script);
            return base::Status{};
        });
    }

    base::Status evaluate_json_on_main(std::string_view label, std::string_view script,
                                       ScriptResultCallback done) override {
        return with_view(label, [&](ChildWebView& view) {
            shell::evaluate_json_on_main(view.widget(), script, std::move(done));
            return base::Status{};
        });
    }

    base::Status close_on_main(std::string_view label) override {
        KESTROVA_ASSERT_MAIN_THREAD();
        const auto found = views_.find(label);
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
        if (const auto window = app_.window(window_label)) {
            if (GtkWidget* page = gtk::page_widget_on_main(*window)) {
                gtk_widget_grab_focus(page);
            }
        }
    }

    ChildWebView* find(std::string_view label) const {
        KESTROVA_ASSERT_MAIN_THREAD();
        const auto found = views_.find(label);
        return found == views_.end() || found->second->gone() ? nullptr : found->second.get();
    }

private:
    template <class Op>
    base::Status with_view(std::string_view label, Op op) {
        ChildWebView* view = find(label);
        if (view == nullptr) {
            return base::fail(missing(label));
        }
        return op(*view);
    }

    Application& app_;
    std::unique_ptr<BrowserContext> context_;
    std::map<std::string, std::unique_ptr<ChildWebView>, std::less<>> views_;
};

}  // namespace

base::Result<std::shared_ptr<ChildWebViews>> ChildWebViews::create_on_main(Application& app,
                                                                           BrowserContextOptions options) {
    KESTROVA_ASSERT_MAIN_THREAD();
    auto context = BrowserContext::create_on_main(options.data_directory);
    if (!context) {
        return base::fail(context.error());
    }
    return std::make_shared<GtkChildWebViews>(app, std::move(*context));
}

namespace gtk {

WebKitWebView* child_webview_widget_on_main(const ChildWebViews& views, std::string_view label) {
    const ChildWebView* view = static_cast<const GtkChildWebViews&>(views).find(label);
    return view != nullptr ? view->widget() : nullptr;
}

}  // namespace gtk

}  // namespace shell
