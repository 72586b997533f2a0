/*
 * Answers requests for the application scheme in three steps. serve_request_on_main gathers what a
 * request needs into a SchemeJob, resolve_on_worker fills in the result on a GLib worker thread,
 * and finish_on_main sends the response from the main context. The GTask carries the job from one
 * step to the next, so the steps follow each other and need no lock around it. The worker uses
 * just the job's path, resolver and result, which leaves the WebKit calls to the main-thread
 * steps. A window's response hook is stored on its web view as object data.
 */
#include "shell/gtk/scheme_handler.h"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "base/log.h"
#include "shell/main_thread.h"
#include "shell/bridge_wire.h"
#include "shell/identity.h"

namespace glib = base::glib;

namespace shell {
namespace {

constexpr const char* kHookKey = "app-scheme-response-hook";

// The user data of the scheme's registration. It holds a share of the resolver, and each job takes
// another, so a job in flight does not depend on this object.
struct SchemeServer {
    std::shared_ptr<const AssetResolver> resolver;
};

// One request in flight: resolved on a worker, finished on the main context.
struct SchemeJob {
    glib::ObjectPtr<WebKitURISchemeRequest> request;
    std::shared_ptr<const AssetResolver> resolver;
    std::string path;
    ResponseHook hook;
    // Starts out as a failure, so a job without a result would be answered with a 404 and not as
    // an empty file.
    base::Result<ServedAsset> served = base::fail("not resolved");
};

void delete_job(gpointer data) { delete static_cast<SchemeJob*>(data); }

void delete_string(gpointer data) { delete static_cast<std::string*>(data); }

// The TRUE only ends the task and brings finish_on_main to run; whether the path was resolved is
// told by job->served.
void resolve_on_worker(GTask* task, gpointer, gpointer task_data, GCancellable*) {
    auto* job = static_cast<SchemeJob*>(task_data);
    job->served = job->resolver->resolve(job->path);
    g_task_return_boolean(task, TRUE);
}

// Finishes with a normal response of status 404 and an empty body, not with a load error.
void finish_not_found(WebKitURISchemeRequest* request) {
    const auto empty = glib::ObjectPtr<GInputStream>::adopt(g_memory_input_stream_new());
    const auto response =
        glib::ObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(empty.get(), 0));
    webkit_uri_scheme_response_set_status(response.get(), SOUP_STATUS_NOT_FOUND, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_served(WebKitURISchemeRequest* request, ServedAsset& served, const ResponseHook& hook) {
    ResponseHeaders headers;
    headers.emplace_back("Content-Type", served.content_type);
    if (served.content_security_policy) {
        headers.emplace_back(std::string(kCspHeaderName), *served.content_security_policy);
    }
    // The hook runs once the content type and any policy are in the list, so it is called with
    // both in place. What the list holds afterwards is what gets sent.
    if (hook) {
        hook(served.path, headers);
    }
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }

    // The body is handed over without a copy: GLib frees the string with the stream.
    const auto size = static_cast<gint64>(served.bytes.size());
    // The string moves to the heap so that its buffer outlives this call. Its size was read
    // beforehand, because a moved-from string has no dependable content.
    auto* body = new std::string(std::move(served.bytes));
    const glib::BytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(), delete_string, body));
    const auto stream = glib::ObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

    const auto response =
        glib::ObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_on_main(GObject*, GAsyncResult* result, gpointer) {
    KESTROVA_ASSERT_MAIN_THREAD();
    auto* job = static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result)));
    if (!job->served) {
        base::log::debug(kShellName, "{}", job->served.error());
        finish_not_found(job->request.get());
        return;
    }
    finish_served(job->request.get(), *job->served, job->hook);
}

void serve_request_on_main(WebKitURISchemeRequest* request, gpointer user_data) {
    KESTROVA_ASSERT_MAIN_THREAD();
    const auto* server = static_cast<const SchemeServer*>(user_data);
    auto* job = new SchemeJob;
    // The request is answered after this callback has returned, so the job needs a reference of
    // its own.
    job->request = glib::ObjectPtr<WebKitURISchemeRequest>::retain(request);
    job->resolver = server->resolver;
    const char* path = webkit_uri_scheme_request_get_path(request);
    job->path = path ? path : "";
    // Without a web view, or with no hook set on it, the job's hook stays empty and finish_served
    // skips it.
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        if (const auto* hook = static_cast<const ResponseHook*>(g_object_get_data(G_OBJECT(view), kHookKey))) {
            job->hook = *hook;
        }
    }
    // A GTask reports back to the main context that was the thread's default where it was created,
    // which is why it is made here. g_task_run_in_thread takes its own reference, so releasing the
    // local one on return does not end the task.
    const auto task = glib::ObjectPtr<GTask>::adopt(g_task_new(nullptr, nullptr, finish_on_main, nullptr));
    g_task_set_task_data(task.get(), job, delete_job);
    g_task_run_in_thread(task.get(), resolve_on_worker);
}

void delete_server(gpointer data) { delete static_cast<SchemeServer*>(data); }

void delete_hook(gpointer data) { delete static_cast<ResponseHook*>(data); }

}  // namespace

void register_app_scheme_on_main(WebKitWebContext* context, std::shared_ptr<const AssetResolver> resolver) {
    KESTROVA_ASSERT_MAIN_THREAD();
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request_on_main,
                                           new SchemeServer{std::move(resolver)}, delete_server);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void set_response_hook_on_main(WebKitWebView* view, ResponseHook hook) {
    KESTROVA_ASSERT_MAIN_THREAD();
    if (!hook) {
        g_object_set_data(G_OBJECT(view), kHookKey, nullptr);
        return;
    }
    // Storing under the same key again makes GLib destroy the earlier hook through delete_hook, as
    // does clearing the key or the end of the view.
    g_object_set_data_full(G_OBJECT(view), kHookKey, new ResponseHook(std::move(hook)), delete_hook);
}

}  // namespace shell
