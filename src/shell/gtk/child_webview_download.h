#pragma once
// One download started by a page of a child web view, from its start until it ends or the view
// goes: asks the view's hooks where to save it and reports once how it ended. A download still
// running when this goes is cancelled without a report.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "shell/child_webview.h"

namespace shell {

class ChildDownload {
public:
    // Called once the download ended (after any report), to let go of this object; it may
    // destroy it at once.
    using Ended = std::function<void(ChildDownload& download)>;

    // Main thread. `hooks` must outlive this object.
    ChildDownload(WebKitDownload* download, const ChildWebViewHooks& hooks, Ended ended);
    ~ChildDownload();

    ChildDownload(const ChildDownload&) = delete;
    ChildDownload& operator=(const ChildDownload&) = delete;

private:
    static gboolean on_decide_destination(WebKitDownload*, gchar*, gpointer);
    static void on_failed(WebKitDownload*, GError*, gpointer);
    static void on_finished(WebKitDownload*, gpointer);
    // Ends the download without a report; this object may be gone when it returns.
    void cancel_silently();

    base::glib::ObjectPtr<WebKitDownload> download_;
    const ChildWebViewHooks& hooks_;
    Ended ended_;
    std::string url_;
    std::optional<std::filesystem::path> file_{};
    bool failed_ = false;
    bool silent_ = false;
    bool finished_ = false;
    // Shared with a hook's caller, which learns through it that the hook closed the view.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<base::glib::SignalConnection> signals_;
};

}  // namespace shell
