#pragma once
// Helpers for tests that drive real GTK and WebKitGTK: a bounded main loop, a window to host a
// view, script calls that await promises, in-memory pages and a loopback HTTP server.
// Header-only: only GUI test programs include it, and they alone link GTK and WebKit.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/assets.h"

namespace support {

inline void init_gtk_once() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    (void)ready;
}

// Iterates the default main context until `done` holds or `limit` passes; false on time-out,
// so a broken page fails its test instead of hanging the run.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    bool timed_out = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!done() && !timed_out) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!timed_out) {
        g_source_remove(timer);
    }
    return !timed_out || done();
}

// The visible top-level window of `type` (the last one GTK lists), or null: a dialog the code
// under test opened on its own.
inline GtkWidget* shown_toplevel(GType type) {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* node = toplevels; node != nullptr; node = node->next) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(node->data, type) && gtk_widget_get_visible(GTK_WIDGET(node->data))) {
            found = GTK_WIDGET(node->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

// A top-level window showing one widget; destroyed with the object.
class TestWindow {
public:
    explicit TestWindow(GtkWidget* child) : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
        gtk_container_add(GTK_CONTAINER(window_), child);
        gtk_widget_show_all(window_);
    }
    ~TestWindow() { gtk_widget_destroy(window_); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

private:
    GtkWidget* window_;
};

// Loads `uri` and waits until the load finished.
inline bool load_and_wait(WebKitWebView* view, const std::function<void()>& start) {
    bool finished = false;
    const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED) {
            *static_cast<bool*>(flag) = true;
        }
    }), &finished);
    start();
    const bool ok = run_until([&] { return finished; });
    g_signal_handler_disconnect(view, handler);
    return ok;
}

// Runs `body` as an async function in the page's world and gives its (awaited) value as JSON
// text, or the error message; "script timed out" after `limit`.
inline base::Result<std::string> call_js(WebKitWebView* view, const std::string& body,
                                         std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    struct State {
        bool done = false;
        base::Result<std::string> result = base::fail("no result");
    };
    // Shared with the callback, which may still come after a time-out.
    auto state = std::make_shared<State>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
            State& out = **held;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                out.result = base::fail(error ? error->message : "failed");
                g_clear_error(&error);
            } else {
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                out.result = std::string(json ? json : "null");
                g_free(json);
                g_object_unref(value);
            }
            out.done = true;
        },
        new std::shared_ptr<State>(state));
    if (!run_until([&] { return state->done; }, limit)) {
        return base::fail("script timed out");
    }
    return state->result;
}

// Polls `expression` (JavaScript) until it is truthy; false after `limit`.
inline bool wait_for_js(WebKitWebView* view, const std::string& expression,
                        std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return run_until(
        [&] {
            auto value = call_js(view, "return !!(" + expression + ");");
            return value && *value == "true";
        },
        limit);
}

// Pages held in memory, keyed "/index.html".
class MemoryAssets final : public shell::AssetProvider {
public:
    explicit MemoryAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    void iterate(const shell::AssetVisitor& visit) const override {
        for (const auto& [key, bytes] : files_) {
            visit(key, bytes);
        }
    }
    std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }

protected:
    std::optional<std::string> load(std::string_view key) const override {
        const auto found = files_.find(std::string(key));
        if (found == files_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

private:
    std::map<std::string, std::string> files_;
};

// An HTTP server on 127.0.0.1 with a free port, answering GET requests from a fixed table of
// HTML pages (404 for the rest), each on a worker thread. Stopped with the object; a request
// still being answered then (the engine may hold a connection open) keeps the table alive.
class LoopbackHttpServer {
    using Pages = std::map<std::string, std::string>;

public:
    explicit LoopbackHttpServer(Pages pages) {
        service_ = g_threaded_socket_service_new(4);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        GSocketAddress* bound = nullptr;
        g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
        if (bound) {
            port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
            g_object_unref(bound);
        }
        g_object_unref(address);
        g_object_unref(loopback);
        // The table lives as long as the service, which every worker holds while it answers.
        g_signal_connect_data(service_, "run", G_CALLBACK(serve), new Pages(std::move(pages)),
                              [](gpointer table, GClosure*) { delete static_cast<Pages*>(table); },
                              GConnectFlags{});
        g_socket_service_start(service_);
    }
    ~LoopbackHttpServer() {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return origin() + std::string(path); }

private:
    static gboolean serve(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
        const Pages& pages = *static_cast<const Pages*>(data);
        GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
        char* request_line = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr);
        std::string path;
        if (request_line) {
            const std::string line(request_line);
            const auto first = line.find(' ');
            const auto second = line.find(' ', first + 1);
            if (first != std::string::npos && second != std::string::npos) {
                path = line.substr(first + 1, second - first - 1);
            }
        }
        g_free(request_line);
        while (char* header = g_data_input_stream_read_line(in, nullptr, nullptr, nullptr)) {
            const bool end = header[0] == '\0' || (header[0] == '\r' && header[1] == '\0');
            g_free(header);
            if (end) {
                break;
            }
        }
        const auto found = pages.find(path);
        const std::string body = found == pages.end() ? std::string("missing") : found->second;
        const std::string response = std::string(found == pages.end() ? "HTTP/1.1 404 Not Found\r\n"
                                                                             : "HTTP/1.1 200 OK\r\n") +
                                     "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), response.data(),
                                  response.size(), nullptr, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(in);
        return TRUE;
    }

    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
};

}  // namespace support

// ---- Application web views over in-memory pages ----

#include "config/access_grants.h"
#include "shell/asset_resolver.h"
#include "shell/command_table.h"
#include "shell/gtk/app_web_context.h"

namespace support {

inline shell::PagePolicySettings test_page_policy() {
    shell::PagePolicySettings policy;
    policy.directives = {{"default-src", "'self'"},
                         {"script-src", "'self' 'unsafe-inline'"},
                         {"img-src", "'self'"},
                         {"connect-src", "'self'"},
                         {"frame-src", "'self' http://127.0.0.1:*"}};
    return policy;
}

// An application web context serving `files`, with the program's real access control and the
// page plug-ins given.
inline std::shared_ptr<shell::AppWebContext> make_app_web_context(
    std::map<std::string, std::string> files, std::shared_ptr<const shell::commands::CommandTable> commands,
    std::vector<std::shared_ptr<shell::PagePlugin>> plugins = {}) {
    init_gtk_once();
    shell::AppWebContextOptions options;
    options.resolver = std::make_shared<shell::AssetResolver>(
        std::make_shared<MemoryAssets>(std::move(files)), test_page_policy(), [] { return std::string("n0nce"); },
        [](std::string_view) {});
    options.access = std::make_shared<shell::AccessControl>(config::make_access_control());
    options.commands = std::move(commands);
    options.plugins = std::move(plugins);
    auto context = shell::AppWebContext::create_on_main(std::move(options));
    return context ? *context : nullptr;
}

}  // namespace support
