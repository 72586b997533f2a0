#include "shell/gtk/child_webview_download.h"

#include <utility>

#include "shell/gtk/text_or_empty.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {
namespace {

std::string url_of(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    return request != nullptr ? text_or_empty(webkit_uri_request_get_uri(request)) : std::string();
}

// Whether the body is shorter than the response announced. The engine reports a transfer the
// server cut short as a success; the length is only comparable when the body was not encoded
// for the transfer (the engine counts decoded bytes).
bool cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (response == nullptr) {
        return false;
    }
    const guint64 announced = webkit_uri_response_get_content_length(response);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    const bool plain = encoding == nullptr || g_ascii_strcasecmp(encoding, "identity") == 0;
    return plain && announced > 0 && webkit_download_get_received_data_length(download) < announced;
}

}  // namespace

ChildDownload::ChildDownload(WebKitDownload* download, const ChildWebViewHooks& hooks, Ended ended)
    : download_(glib::ObjectPtr<WebKitDownload>::retain(download)),
      hooks_(hooks),
      ended_(std::move(ended)),
      url_(url_of(download)) {
    KESTROVA_ASSERT_MAIN_THREAD();
    signals_.push_back(glib::connect(download, "decide-destination", &on_decide_destination, this));
    signals_.push_back(glib::connect(download, "failed", &on_failed, this));
    signals_.push_back(glib::connect(download, "finished", &on_finished, this));
}

ChildDownload::~ChildDownload() {
    KESTROVA_ASSERT_MAIN_THREAD();
    *alive_ = false;
    // Its view is going and with it the hooks: nothing more is reported, and nothing more is
    // written for a page that is no longer there.
    signals_.clear();
    if (!finished_) {
        webkit_download_cancel(download_.get());
    }
}

gboolean ChildDownload::on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    auto* self = static_cast<ChildDownload*>(data);
    // Copies: the hook may close the view, which destroys this object and the hooks.
    const auto hook = self->hooks_.download_destination;
    if (!hook) {
        self->cancel_silently();
        return TRUE;
    }
    const auto held = glib::ObjectPtr<WebKitDownload>::retain(download);
    const auto alive = self->alive_;
    const std::string url = self->url_;
    const std::optional<std::filesystem::path> file = hook(url, text_or_empty(suggested_name));
    if (!*alive) {
        return TRUE;  // cancelled with its view
    }
    if (!file) {
        self->cancel_silently();
        return TRUE;
    }
    // The 4.x API of the engine takes the destination as a URI.
    glib::Error error;
    const glib::OwnedText uri(g_filename_to_uri(file->c_str(), nullptr, error.out()));
    if (!uri) {
        // Only a relative path gets here; no file of the hook's choosing can be written.
        self->failed_ = true;
        webkit_download_cancel(held.get());
        return TRUE;
    }
    self->file_ = *file;
    // An error page is not the file that was asked for: the download started at the hook's
    // file and fails there, with nothing written into it (the engine would save the page).
    if (WebKitURIResponse* response = webkit_download_get_response(download);
        response != nullptr && webkit_uri_response_get_status_code(response) >= 400) {
        self->failed_ = true;
        webkit_download_cancel(held.get());
        return TRUE;
    }
    // The hook may have reserved the name with an empty file of its own.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void ChildDownload::on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<ChildDownload*>(data)->failed_ = true; }

void ChildDownload::on_finished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<ChildDownload*>(data);
    const auto held = glib::ObjectPtr<WebKitDownload>::retain(download);
    self->finished_ = true;
    const bool report = !self->silent_;
    const auto hook = self->hooks_.download_finished;
    const std::string url = self->url_;
    const std::optional<std::filesystem::path> file = self->file_;
    const bool succeeded = !self->failed_ && !cut_short(download);
    // Let go first: the hook may close the view, and this object goes with it either way.
    const Ended ended = self->ended_;
    ended(*self);
    if (report && hook) {
        hook(url, file, succeeded);
    }
}

void ChildDownload::cancel_silently() {
    silent_ = true;
    // Emits "failed" and "finished" (perhaps at once), which end this object.
    const auto held = glib::ObjectPtr<WebKitDownload>::retain(download_.get());
    webkit_download_cancel(held.get());
}

}  // namespace shell
