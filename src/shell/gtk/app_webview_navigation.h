#pragma once
// Keeps an application web view's top frame on the application's own pages. A document of any
// other origin never takes the interface's place; when the user chose to go there (a link, a
// form sent with GET, a new window), the desktop opens the address instead, if it is a web or
// mail address. Frames inside a page are left as they are: the page's policy governs them.
//
// WebKitGTK does not say which frame a navigation request is for, so the top frame is held at
// the two points where it does: the response of the main frame's document, and the failure
// of the main frame's load. A request the user made therefore still leaves once before it is
// refused; what it fetches is never shown.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "shell/external_opener.h"

namespace shell {

class AppNavigation {
public:
    // Main thread. Watches `view` for the life of this object; `label` names it in the log.
    AppNavigation(WebKitWebView* view, std::string label, ExternalOpener opener);
    ~AppNavigation();  // main thread

    // Main thread. The program itself is about to load `address` into the top frame: that one
    // load may show a document of the address's origin even when it is not the application's.
    void expect_program_load_on_main(std::string_view address);

    AppNavigation(const AppNavigation&) = delete;
    AppNavigation& operator=(const AppNavigation&) = delete;

private:
    // The last navigation the user started that could leave the application's pages.
    struct UserChoice {
        std::string address;
        bool repeatable;  // a GET: the desktop can ask for the same thing again
    };

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);

    void open_instead_of_new_window(WebKitNavigationAction* action) const;
    void note_request(WebKitNavigationAction* action);
    // True when the main frame's document at `address` may be shown.
    bool may_show(std::string_view address) const;
    // Refuses the main frame's document at `address`; the desktop opens it when the user chose it.
    void refuse(std::string_view address);
    void open_on_desktop(const std::string& address) const;

    base::glib::ObjectPtr<WebKitWebView> view_;
    std::vector<base::glib::SignalConnection> signals_;
    std::string label_;
    ExternalOpener opener_;
    std::optional<std::string> program_origin_;
    std::optional<UserChoice> user_choice_;
};

}  // namespace shell
