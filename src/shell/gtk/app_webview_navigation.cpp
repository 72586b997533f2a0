#include "shell/gtk/app_webview_navigation.h"

#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "shell/gtk/text_or_empty.h"
#include "shell/identity.h"
#include "shell/main_thread.h"
#include "shell/page_origin.h"

namespace glib = base::glib;

namespace shell {
namespace {

std::string address_of(WebKitURIRequest* request) { return text_or_empty(webkit_uri_request_get_uri(request)); }

// What the log may say about an address: its origin or its scheme, never its path or query,
// which can carry tokens.
std::string origin_for_log(std::string_view address) {
    if (auto origin = base::url_origin(address)) {
        return *origin;
    }
    return base::url_scheme(address).value_or("an address without a scheme") + ":";
}

}  // namespace

AppNavigation::AppNavigation(WebKitWebView* view, std::string label, ExternalOpener opener)
    : view_(glib::ObjectPtr<WebKitWebView>::retain(view)), label_(std::move(label)), opener_(std::move(opener)) {
    KESTROVA_ASSERT_MAIN_THREAD();
    signals_.push_back(glib::connect(view, "decide-policy", &on_decide_policy, this));
    signals_.push_back(glib::connect(view, "create", &on_create, this));
    signals_.push_back(glib::connect(view, "load-failed", &on_load_failed, this));
    signals_.push_back(glib::connect(view, "load-changed", &on_load_changed, this));
}

// The handlers go before the reference (members go in reverse order).
AppNavigation::~AppNavigation() { KESTROVA_ASSERT_MAIN_THREAD(); }

void AppNavigation::expect_program_load_on_main(std::string_view address) {
    KESTROVA_ASSERT_MAIN_THREAD();
    program_origin_ = is_served_app_address(address) ? std::nullopt : base::url_origin(address);
}

gboolean AppNavigation::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
    auto* self = static_cast<AppNavigation*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string address = address_of(webkit_navigation_action_get_request(action));
        if (is_served_app_address(address)) {
            return FALSE;
        }
        // A mail address never becomes a document, in whatever frame: the mail program gets it
        // now, when the user chose it.
        if (base::url_scheme(address) == "mailto") {
            if (webkit_navigation_action_is_user_gesture(action)) {
                self->open_on_desktop(address);
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        self->note_request(action);
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) == FALSE) {
            return FALSE;
        }
        const std::string address = address_of(webkit_response_policy_decision_get_request(response));
        if (self->may_show(address)) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        self->refuse(address);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Refused here, before the engine prepares a window (and a connection) for it.
        self->open_instead_of_new_window(
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// A script's window.open asks for the window without a policy decision first.
GtkWidget* AppNavigation::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    static_cast<const AppNavigation*>(data)->open_instead_of_new_window(action);
    return nullptr;
}

gboolean AppNavigation::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                       gpointer data) {
    auto* self = static_cast<AppNavigation*>(data);
    const std::string address = text_or_empty(failing_uri);
    // A load refused at its response ends here too; the engine shows nothing for that.
    if (self->may_show(address) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        return FALSE;  // the engine's own error page
    }
    // No error page in the interface's place for an address it was never to show.
    self->refuse(address);
    return TRUE;
}

void AppNavigation::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        // The program's permission covered one load.
        static_cast<AppNavigation*>(data)->program_origin_.reset();
    }
}

void AppNavigation::open_instead_of_new_window(WebKitNavigationAction* action) const {
    const std::string address = address_of(webkit_navigation_action_get_request(action));
    // The application's pages open no windows of their own; a web or mail address the user chose
    // opens on the desktop.
    if (webkit_navigation_action_is_user_gesture(action) && opens_on_the_desktop(address)) {
        open_on_desktop(address);
    } else {
        base::log::debug(kShellName, "window `{}`: no new window for {}", label_, origin_for_log(address));
    }
}

void AppNavigation::note_request(WebKitNavigationAction* action) {
    if (webkit_navigation_action_is_user_gesture(action) == FALSE) {
        return;
    }
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* method = webkit_uri_request_get_http_method(request);
    user_choice_ = UserChoice{
        .address = address_of(request),
        .repeatable = method == nullptr || g_ascii_strcasecmp(method, "GET") == 0,
    };
}

bool AppNavigation::may_show(std::string_view address) const {
    return is_served_app_address(address) || (program_origin_ && base::url_origin(address) == program_origin_);
}

void AppNavigation::refuse(std::string_view address) {
    const std::optional<UserChoice> choice = std::exchange(user_choice_, std::nullopt);
    if (choice && choice->address == address && choice->repeatable && opens_on_the_desktop(address)) {
        open_on_desktop(choice->address);
        return;
    }
    base::log::debug(kShellName, "window `{}`: a document from {} was not shown in place of its pages", label_,
                     origin_for_log(address));
}

void AppNavigation::open_on_desktop(const std::string& address) const {
    if (!opener_) {
        base::log::debug(kShellName, "window `{}`: nothing opens {} on this desktop", label_, origin_for_log(address));
        return;
    }
    opener_(address, [label = label_, origin = origin_for_log(address)](base::Status opened) {
        if (!opened) {
            base::log::warn(kShellName, "window `{}`: {} could not be opened on the desktop: {}", label, origin,
                            opened.error());
        }
    });
}

}  // namespace shell
