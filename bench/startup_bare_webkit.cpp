// The start-up baseline: the least a WebKitGTK program does to show the application's page.
// One GtkWindow of the main window's size with one WebKitWebView, the page served from a folder
// through a custom scheme of the same name the program uses, and one line on standard error at
// first paint, found by the same signal the program logs:
//   startup_bare_webkit <ui folder> [--trace]
// --trace also prints the load events and every draw of the view, with milliseconds since start.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr int kWidth = 1500;
constexpr int kHeight = 980;

const auto g_start = std::chrono::steady_clock::now();

struct Bare {
    std::filesystem::path root;
    bool trace = false;
    bool finished = false;
    gulong draw_handler = 0;
};

double ms_since_start() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
}

const char* content_type_of(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".html") return "text/html";
    if (ext == ".css") return "text/css";
    if (ext == ".js") return "text/javascript";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".webp") return "image/webp";
    return "application/octet-stream";
}

// Answered at once from the folder: the baseline has no table, no compression and no policy.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& bare = *static_cast<Bare*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    const std::filesystem::path file = bare.root / std::filesystem::path(path).relative_path();
    gchar* contents = nullptr;
    gsize length = 0;
    if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new_take(contents, length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, content_type_of(file));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto& bare = *static_cast<Bare*>(data);
    if (bare.trace) {
        std::fprintf(stderr, "trace %.1f ms draw%s\n", ms_since_start(), bare.finished ? " (after load finished)" : "");
    }
    if (bare.finished && bare.draw_handler != 0) {
        std::fprintf(stderr, "first paint of web view main\n");
        std::fflush(stderr);
        if (!bare.trace) {
            g_signal_handler_disconnect(widget, bare.draw_handler);
            bare.draw_handler = 0;
        } else {
            bare.finished = false;  // keep tracing draws without printing the line again
        }
    }
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& bare = *static_cast<Bare*>(data);
    if (bare.trace) {
        static constexpr const char* kNames[] = {"started", "redirected", "committed", "finished"};
        std::fprintf(stderr, "trace %.1f ms load %s\n", ms_since_start(), kNames[event]);
    }
    if (event == WEBKIT_LOAD_FINISHED) {
        bare.finished = true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bare_webkit <ui folder> [--trace]\n");
        return 2;
    }
    Bare bare{.root = argv[1], .trace = argc > 2 && std::string_view(argv[2]) == "--trace"};
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "casement", serve, &bare, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "casement");
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &bare);
    bare.draw_handler = g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), &bare);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "casement://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
