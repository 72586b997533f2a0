/*
 * Owns the WebKit context behind the application's pages and routes events to the views that
 * listen. Views enter through attach_on_main and leave through detach_on_main; the list of views
 * belongs to the main thread, while a mutex-guarded list of window labels lets emit_to check a
 * label from another thread. The emit calls encode the payload once, then reach deliver_on_main on
 * the main thread, which picks the listening views. The on_main variants skip the hop and look for
 * a listener before encoding.
 */
#include "shell/gtk/app_web_context.h"

#include <algorithm>

#include <fmt/format.h>

#include "shell/event_text.h"
#include "shell/main_thread.h"
#include "shell/gtk/app_webview.h"
#include "shell/gtk/events_delivery.h"
#include "shell/gtk/scheme_handler.h"
#include "shell/gtk/web_context_storage.h"

namespace glib = base::glib;

namespace shell {
namespace {

// Without a data directory the context is ephemeral, so website data is not written to disk.
glib::ObjectPtr<WebKitWebContext> new_web_context(const std::optional<std::filesystem::path>& data_directory) {
    if (!data_directory) {
        return glib::ObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    }
    return gtk::context_on(gtk::persistent_data_manager(*data_directory).get());
}

}  // namespace

base::Result<std::shared_ptr<AppWebContext>> AppWebContext::create_on_main(AppWebContextOptions options) {
    if (!options.resolver) {
        return base::fail("the application web context needs an asset resolver");
    }
    if (!options.access) {
        return base::fail("the application web context needs an access control");
    }
    set_main_thread();
    // Before any web view exists: a view takes the plug-ins' scripts when it is made.
    for (const auto& plugin : options.plugins) {
        // Plug-ins are initialized in list order with a null JSON value. The first failure ends
        // the creation before a web context exists, and plug-ins initialized earlier are not
        // undone here.
        if (auto initialized = plugin->initialize(nlohmann::json()); !initialized) {
            return base::fail(fmt::format("failed to initialize plugin {}: {}", plugin->name(), initialized.error()));
        }
    }
    auto context = new_web_context(options.data_directory);
    // Must come before the next line, which moves both the context and the options away.
    register_app_scheme_on_main(context.get(), options.resolver);
    return std::shared_ptr<AppWebContext>(new AppWebContext(std::move(context), std::move(options)));
}

// The event rows receive this object as their delivery while it is still being constructed, so
// building them may keep the reference but must not deliver through it yet.
AppWebContext::AppWebContext(glib::ObjectPtr<WebKitWebContext> context, AppWebContextOptions options)
    : context_(std::move(context)),
      router_(BridgeRouterOptions{
          .access = std::move(options.access),
          .plugins = std::move(options.plugins),
          .shell_rows = event_plugin_rows(*this),
          .commands = std::move(options.commands),
          .app = options.app,
      }),
      open_external_(std::move(options.open_external)),
      application_life_(current_application_life()) {}

AppWebContext::~AppWebContext() {
    require_main_thread_teardown("the application pages' web context", application_life_);
}

void AppWebContext::emit(std::string event, nlohmann::ordered_json payload) {
    // Encoded by the emitter's thread: the main thread only hands the text over.
    run_on_main([weak = weak_from_this(), event = std::move(event),
                 text = std::make_shared<const EventText>(event_text(std::move(payload)))] {
        // A null label means every window. If the context has gone by the time the closure runs,
        // the event is dropped.
        if (auto self = weak.lock()) {
            self->deliver_on_main(nullptr, event, text);
        }
    });
}

void AppWebContext::emit_then(std::string event, nlohmann::ordered_json payload, std::function<void()> taken) {
    // Whoever lets go of the last hold runs `taken`: the last page's finished call, the delivery
    // when no page listens, or a closure dropped because the loop has ended.
    struct Taken {
        std::function<void()> taken;
        ~Taken() {
            // An empty callback is skipped: calling it would throw out of a destructor and end the
            // program.
            if (taken) {
                taken();
            }
        }
    };
    // The shared_ptr<void> hides the type but still runs ~Taken when the last copy goes. With two
    // listening pages, the first to let go leaves the count above zero and the second brings
    // `taken` about.
    std::shared_ptr<void> hold = std::make_shared<Taken>(std::move(taken));
    run_on_main([weak = weak_from_this(), event = std::move(event),
                 text = std::make_shared<const EventText>(event_text(std::move(payload))), hold = std::move(hold)] {
        if (auto self = weak.lock()) {
            self->deliver_on_main(nullptr, event, text, hold);
        }
    });
}

base::Status AppWebContext::emit_to(std::string window_label, std::string event, nlohmann::ordered_json payload) {
    {
        const std::lock_guard lock(labels_mutex_);
        // Only the label list is read here, since views_ may be touched on the main thread alone.
        // Success means the window was known at this moment, not that a page listens: if it closes
        // before the delivery, no view matches and the event is lost.
        if (std::ranges::find(window_labels_, window_label) == window_labels_.end()) {
            return base::fail(fmt::format("no window labelled \"{}\" is open", window_label));
        }
    }
    auto text = std::make_shared<const EventText>(event_text(std::move(payload)));
    // On the main thread the event is handed to the views before this returns; from elsewhere it
    // is queued, and a failure to queue is reported to the caller.
    if (is_main_thread()) {
        deliver_on_main(&window_label, event, text);
        return {};
    }
    auto posted = post_to_main([weak = weak_from_this(), window_label = std::move(window_label),
                                event = std::move(event), text = std::move(text)] {
        if (auto self = weak.lock()) {
            self->deliver_on_main(&window_label, event, text);
        }
    });
    if (!posted) {
        return base::fail(fmt::format("could not reach the main thread: {}", posted.error()));
    }
    return {};
}

// The pages are taken weakly because they own this context; a strong pointer back would keep both
// alive for good.
void AppWebContext::serve_pages_on_main(std::weak_ptr<AppPages> pages, std::shared_ptr<EventEmitter> events) {
    KESTROVA_ASSERT_MAIN_THREAD();
    router_.serve_pages(std::move(pages), std::move(events));
}

std::vector<std::pair<std::string, ScriptFrames>> AppWebContext::plugin_scripts() const {
    std::vector<std::pair<std::string, ScriptFrames>> scripts;
    for (const auto& plugin : router_.plugins()) {
        if (auto source = plugin->page_script()) {
            scripts.emplace_back(std::move(*source), plugin->page_script_frames());
        }
    }
    return scripts;
}

// On the main thread the payload is encoded only when some view listens.
void AppWebContext::emit_on_main(std::string_view event, const nlohmann::ordered_json& payload) {
    if (listened_on_main(nullptr, event)) {
        deliver_on_main(nullptr, event, std::make_shared<const EventText>(event_text(payload)));
    }
}

void AppWebContext::emit_to_on_main(std::string_view window_label, std::string_view event,
                                 const nlohmann::ordered_json& payload) {
    // The helpers take a pointer to a std::string so that null can stand for every window, hence
    // this copy.
    const std::string label(window_label);
    if (listened_on_main(&label, event)) {
        deliver_on_main(&label, event, std::make_shared<const EventText>(event_text(payload)));
    }
}

// Matches the label of the web view, not of its window, and goes on after a match, so each
// listening view with that label gets the event.
void AppWebContext::emit_to_webview_on_main(std::string_view webview_label, std::string_view event,
                                         const nlohmann::ordered_json& payload) {
    KESTROVA_ASSERT_MAIN_THREAD();
    std::shared_ptr<const EventText> text;  // encoded once, and only when the view listens
    for (AppWebView* view : views_) {
        if (view->webview_label() == webview_label && view->listeners_on_main().listens_to(event)) {
            if (!text) {
                text = std::make_shared<const EventText>(event_text(payload));
            }
            deliver_event_on_main(view->widget(), event, text);
        }
    }
}

bool AppWebContext::listens_on_main(const AppWebView& view, const std::string* window_label, std::string_view event) {
    return (window_label == nullptr || view.window_label() == *window_label) && view.listeners_on_main().listens_to(event);
}

bool AppWebContext::listened_on_main(const std::string* window_label, std::string_view event) const {
    KESTROVA_ASSERT_MAIN_THREAD();
    return std::ranges::any_of(views_, [&](const AppWebView* view) { return listens_on_main(*view, window_label, event); });
}

// views_ must not change while this loop runs: attaching or detaching a view from within a
// delivery would invalidate the iteration. The views share one encoded text, and each delivery is
// also given `hold`.
void AppWebContext::deliver_on_main(const std::string* window_label, std::string_view event,
                                    const std::shared_ptr<const EventText>& text, const std::shared_ptr<void>& hold) {
    KESTROVA_ASSERT_MAIN_THREAD();
    for (AppWebView* view : views_) {
        if (listens_on_main(*view, window_label, event)) {
            deliver_event_on_main(view->widget(), event, text, hold);
        }
    }
}

// The pointer is not owned, so a view has to be detached before it is destroyed. One label is
// added per view, duplicates included.
void AppWebContext::attach_on_main(AppWebView* view) {
    KESTROVA_ASSERT_MAIN_THREAD();
    views_.push_back(view);
    const std::lock_guard lock(labels_mutex_);
    window_labels_.push_back(view->window_label());
}

void AppWebContext::detach_on_main(AppWebView* view) {
    KESTROVA_ASSERT_MAIN_THREAD();
    std::erase(views_, view);
    const std::lock_guard lock(labels_mutex_);
    // Removes a single entry, so a window with several views stays known until its last one
    // leaves: from main, main, settings, detaching one view of main leaves main, settings.
    if (const auto found = std::ranges::find(window_labels_, view->window_label()); found != window_labels_.end()) {
        window_labels_.erase(found);
    }
}

}  // namespace shell
