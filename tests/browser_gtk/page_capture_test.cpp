// What the agent reads from a browser view, under a real GTK and WebKitGTK with pages from a
// loopback HTTP server: script values, the page's JPEG snapshot, PNG screenshots saved in
// Downloads, and the page's security. The commands start on the main thread, the test's, which
// drives the loop until they answer.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser_commands.h"
#include "browser/browser_label.h"
#include "browser/browser_views.h"
#include "browser/page_capture.h"
#include "shell/application.h"
#include "shell/command_table.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell/gtk/pixbuf_decode.h"
#include "shell/gtk/window_core.h"
#include "browser_gtk/answer_of.h"
#include "support/application_harness.h"
#include "support/gtk_harness.h"
#include "support/loopback_http.h"
#include "support/main_window_pages.h"
#include "support/temp_dir.h"

namespace browser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

support::LoopbackResponse ready_page(std::string body) {
    return support::html_response("<!doctype html><html><head><title>ready</title></head><body style='margin:0'>" +
                                  std::move(body) + "</body></html>");
}

using browser::test::answer_of;

base::Result<std::string> eval(const BrowserRef& browser, std::string_view id, std::string script) {
    return answer_of<std::string>(
        [&](Answer<std::string> done) { browser_eval(browser, id, std::move(script), std::move(done)); });
}

base::Result<std::string> snapshot(const BrowserRef& browser, std::string_view id) {
    return answer_of<std::string>(
        [&](Answer<std::string> done) { browser_profile::browser_snapshot(browser, id, std::move(done)); });
}

base::Result<std::string> screenshot(const BrowserRef& browser, std::string_view id, bool full_page,
                                     std::string_view name) {
    return answer_of<std::string>([&](Answer<std::string> done) {
        browser_profile::browser_screenshot(browser, id, full_page, name, std::move(done));
    });
}

// Keeps the page's own thread busy for `milliseconds`: it answers nothing meanwhile.
void keep_busy(WebKitWebView* view, int milliseconds) {
    const std::string script =
        "const end = Date.now() + " + std::to_string(milliseconds) + "; while (Date.now() < end) {}";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A command's answer as a test compares it: the failure's message, the page security record's
// JSON, or that some other answer came.
template <class T>
std::string said(const base::Result<T>& answer) {
    if (!answer) {
        return answer.error();
    }
    if constexpr (std::is_same_v<T, browser_profile::PageSecurity>) {
        return browser_profile::to_json(*answer).dump();
    } else {
        return "(an answer)";
    }
}

struct ImageSize {
    int width = 0;
    int height = 0;
};

std::optional<ImageSize> decoded_size(const std::string& bytes) {
    auto pixbuf = shell::gtk::decode_pixbuf(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!pixbuf) {
        return std::nullopt;
    }
    return ImageSize{gdk_pixbuf_get_width(pixbuf->get()), gdk_pixbuf_get_height(pixbuf->get())};
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One HTTPS page on 127.0.0.1 under a certificate of its own (self-signed, made by the openssl
// program), served on a thread of its own with GIO's TLS until the object goes.
class LoopbackTlsServer {
public:
    LoopbackTlsServer(const fs::path& folder, std::string body) : body_(std::move(body)) {
        const std::string key = (folder / "key.pem").string();
        const std::string certificate = (folder / "certificate.pem").string();
        const gchar* argv[] = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", key.c_str(),
                               "-out", certificate.c_str(), nullptr};
        gint status = -1;
        if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                         static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                  G_SPAWN_STDERR_TO_DEV_NULL),
                         nullptr, nullptr, nullptr, nullptr, &status, nullptr) == FALSE ||
            status != 0) {
            return;
        }
        certificate_ = g_tls_certificate_new_from_files(certificate.c_str(), key.c_str(), nullptr);
        listener_ = g_socket_listener_new();
        port_ = certificate_ != nullptr ? g_socket_listener_add_any_inet_port(listener_, nullptr, nullptr) : 0;
        if (port_ != 0) {
            stop_ = g_cancellable_new();
            thread_ = std::jthread([this] { serve(); });
        }
    }
    ~LoopbackTlsServer() {
        if (stop_ != nullptr) {
            g_cancellable_cancel(stop_);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        g_clear_object(&stop_);
        g_socket_listener_close(listener_);
        g_clear_object(&listener_);
        g_clear_object(&certificate_);
    }
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    bool ready() const { return port_ != 0; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve() {
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                     "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
        while (GSocketConnection* connection = g_socket_listener_accept(listener_, nullptr, stop_, nullptr)) {
            GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(connection), certificate_, nullptr);
            if (tls != nullptr && g_tls_connection_handshake(G_TLS_CONNECTION(tls), stop_, nullptr)) {
                char request[4096];
                g_input_stream_read(g_io_stream_get_input_stream(tls), request, sizeof request, stop_, nullptr);
                g_output_stream_write_all(g_io_stream_get_output_stream(tls), response.data(), response.size(),
                                          nullptr, stop_, nullptr);
                g_io_stream_close(tls, nullptr, nullptr);
            }
            g_clear_object(&tls);
            g_object_unref(connection);
        }
    }

    std::string body_;
    GTlsCertificate* certificate_ = nullptr;
    GSocketListener* listener_ = nullptr;
    GCancellable* stop_ = nullptr;
    guint16 port_ = 0;
    std::jthread thread_;
};

class PageCaptureTest : public ::testing::Test {
protected:
    struct Scene {
        std::shared_ptr<BrowserViews> browser;
        // The window's own page, whose calls reach the browser's rows.
        WebKitWebView* page = nullptr;

        // Opens `id` on `url` and waits until its page has loaded.
        bool open(const std::string& id, const std::string& url, shell::ViewBounds bounds, bool private_view = false) {
            if (!browser_open(*browser, nullptr,
                              {.id = id, .url = url, .bounds = bounds, .private_view = private_view})) {
                return false;
            }
            WebKitWebView* view = widget(id);
            return view != nullptr &&
                   support::wait_for_js(view, "document.title === 'ready' && document.readyState === 'complete'");
        }
        // Opens `id` on `url` and waits until its load finished, also when the engine refused
        // the page and showed its error page instead.
        bool open_and_finish(const std::string& id, const std::string& url) {
            if (!browser_open(*browser, nullptr, {.id = id, .url = url, .bounds = {0, 0, 200, 200}})) {
                return false;
            }
            WebKitWebView* view = widget(id);
            if (view == nullptr) {
                return false;
            }
            bool finished = false;
            const gulong handler = g_signal_connect(
                view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                    *static_cast<bool*>(flag) |= event == WEBKIT_LOAD_FINISHED;
                }),
                &finished);
            const bool loaded = support::run_until([&] { return finished; });
            g_signal_handler_disconnect(view, handler);
            return loaded;
        }
        WebKitWebView* widget(const std::string& id) const {
            auto label = label_for(id);
            shell::ChildWebViews* views = browser->existing_views_on_main();
            return label && views != nullptr ? shell::gtk::child_webview_widget_on_main(*views, *label) : nullptr;
        }
    };

    PageCaptureTest() { fs::create_directories(downloads()); }

    void run(const std::function<void(Scene&)>& body) {
        auto created = shell::Application::create({support::unique_identifier("pagecapture"), {"kestrova"}});
        ASSERT_TRUE(created.has_value()) << created.error();
        std::unique_ptr<shell::Application> app = std::move(*created);
        support::RunWatchdog watchdog;
        const int status = app->run(
            [&](shell::Application& running) -> base::Status {
                watchdog.arm(running, "the capture scene", 120);
                const std::string home = home_.path().string();
                Scene scene{std::make_shared<BrowserViews>(
                    running, BrowserViewsOptions{.data_directory = profiles_.path(),
                                                 .env = [home](const char* name) -> std::optional<std::string> {
                                                     if (std::string_view(name) == "HOME") {
                                                         return home;
                                                     }
                                                     return std::nullopt;
                                                 }})};
                // The window's page calls the browser's commands as the program composes them.
                auto table = std::make_shared<shell::commands::CommandTable>();
                table->add(browser_command_rows({.views = scene.browser, .opener = nullptr}));
                auto window = support::open_main_window_pages(running, 1000, 800, std::move(table));
                EXPECT_TRUE(window.has_value()) << (window ? "" : window.error());
                if (window) {
                    scene.page = WEBKIT_WEB_VIEW(shell::gtk::content(window->window));
                    EXPECT_TRUE(support::wait_for_js(scene.page, "document.title === 'app' && !!window.__CASEMENT__"));
                    body(scene);
                    scene.browser.reset();  // the views go while the loop still runs
                    window->pages.reset();
                }
                running.exit(0);
                return {};
            },
            {});
        EXPECT_EQ(status, 0);
    }

    fs::path downloads() const { return home_.path() / "Downloads"; }

    static constexpr const char* kNeedsTls = "needs the openssl program and GIO's TLS support";

    // One https page, titled "ready", under a certificate of its own; none without the openssl
    // program or GIO's TLS support.
    std::unique_ptr<LoopbackTlsServer> tls_page() const {
        auto server = std::make_unique<LoopbackTlsServer>(tls_folder_.path(), "<!doctype html><title>ready</title>");
        return server->ready() ? std::move(server) : nullptr;
    }

    support::TempDir home_;
    support::TempDir profiles_;
    support::TempDir tls_folder_;
    support::ScriptedHttpServer server_;
};

TEST_F(PageCaptureTest, EvalAnswersTheScriptsValueAsJsonText) {
    server_.respond("/page", ready_page("<p>hello</p>"));
    run([&](Scene& s) {
        ASSERT_TRUE(s.open("tab", server_.base_url() + "/page", {0, 0, 400, 300}));
        const struct {
            const char* script;
            std::string answer;
        } cases[] = {
            {"undefined", ""},
            {"void document.title", ""},
            {"'say \"hi\"'", R"("say \"hi\"")"},
            {"6 * 7", "42"},
            {"null", "null"},
            {"({ a: [1, 'two', null], b: document.querySelector('p').textContent })",
             R"({"a":[1,"two",null],"b":"hello"})"},
            {"throw new Error('boom')", ""},
            {"new Date(0)", ""},  // a value JSON has no form for
            {"(function () {})", ""},
        };
        for (const auto& c : cases) {
            const auto answer = eval(s.browser, "tab", c.script);
            ASSERT_TRUE(answer) << c.script << ": " << answer.error();
            if (c.answer.starts_with("{")) {
                EXPECT_EQ(nlohmann::json::parse(*answer), nlohmann::json::parse(c.answer)) << c.script;
            } else {
                EXPECT_EQ(*answer, c.answer) << c.script;
            }
        }
        EXPECT_EQ(eval(s.browser, "never opened", "1").error(),
                  "browser is not open");
        EXPECT_EQ(eval(s.browser, "!!!", "1").error(), "invalid browser id");
    });
}

// The script itself keeps the page busy beyond the limit: the call gives up after 8 s and says
// so, instead of waiting for the page.
TEST_F(PageCaptureTest, EvalGivesUpOnAPageThatDoesNotAnswer) {
    server_.respond("/page", ready_page(""));
    run([&](Scene& s) {
        ASSERT_TRUE(s.open("busy", server_.base_url() + "/page", {0, 0, 200, 200}));
        const auto started = std::chrono::steady_clock::now();
        const auto answer = eval(s.browser, "busy", "const end = Date.now() + 9500; while (Date.now() < end) {} 1");
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "the page didn't answer");
        EXPECT_GE(waited, 7900ms);
    });
}

TEST_F(PageCaptureTest, SnapshotIsAJpegOfTheVisibleArea) {
    server_.respond("/page", ready_page("<div style='height:3000px;background:linear-gradient(red,blue)'></div>"));
    run([&](Scene& s) {
        ASSERT_TRUE(s.open("shot", server_.base_url() + "/page", {10, 20, 420, 260}));
        const auto jpeg = snapshot(s.browser, "shot");
        ASSERT_TRUE(jpeg) << jpeg.error();
        ASSERT_GE(jpeg->size(), 3u);
        EXPECT_EQ(jpeg->substr(0, 3), std::string("\xff\xd8\xff"));
        const auto size = decoded_size(*jpeg);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 420);
        EXPECT_EQ(size->height, 260);
        EXPECT_EQ(snapshot(s.browser, "other").error(),
                  "browser is not open");
    });
}

// Visible area against the whole document; the files land in Downloads under free names, each
// made the moment its capture starts, so two captures of one name in flight together never
// share a file, and a file already there is never replaced.
TEST_F(PageCaptureTest, ScreenshotsLandInDownloadsUnderNamesOfTheirOwn) {
    server_.respond("/tall", ready_page("<div style='height:2400px;background:linear-gradient(red,blue)'></div>"));
    const fs::path existing = downloads() / "page.png";
    {
        std::ofstream(existing) << "the user's own file";
    }
    run([&](Scene& s) {
        ASSERT_TRUE(s.open("tall", server_.base_url() + "/tall", {0, 0, 300, 200}));

        const struct {
            bool full_page;
            const char* file;
            int min_height;
            int max_height;
        } pictures[] = {
            {false, "page (1).png", 200, 200},  // the visible area only
            {true, "page (2).png", 2400, 4000},  // the whole document
        };
        for (const auto& picture : pictures) {
            const auto saved = screenshot(s.browser, "tall", picture.full_page, "page.png");
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_EQ(fs::path(*saved), downloads() / picture.file);
            const auto size = decoded_size(file_text(*saved));
            ASSERT_TRUE(size) << picture.file;
            EXPECT_LE(size->width, 300) << picture.file;
            EXPECT_GE(size->height, picture.min_height) << picture.file;
            EXPECT_LE(size->height, picture.max_height) << picture.file;
        }

        // The page is busy for a moment, so both captures wait for it at the same time.
        keep_busy(s.widget("tall"), 1500);
        const auto shots = std::make_shared<std::vector<base::Result<std::string>>>();
        const auto mutex = std::make_shared<std::mutex>();
        for (int i = 0; i < 2; ++i) {
            browser_profile::browser_screenshot(s.browser, "tall", false, "busy.png",
                                                [shots, mutex](base::Result<std::string> shot) {
                                                    const std::lock_guard lock(*mutex);
                                                    shots->push_back(std::move(shot));
                                                });
        }
        ASSERT_TRUE(support::pump_until(
            [&] {
                const std::lock_guard lock(*mutex);
                return shots->size() == 2;
            },
            30s));
        const std::lock_guard lock(*mutex);
        for (const auto& shot : *shots) {
            ASSERT_TRUE(shot) << shot.error();
            EXPECT_TRUE(decoded_size(file_text(*shot)));
        }
        EXPECT_NE((*shots)[0], (*shots)[1]);

        EXPECT_EQ(screenshot(s.browser, "gone", false, "x.png")
                      .error(),
                  "browser is not open");
    });
    EXPECT_EQ(file_text(existing), "the user's own file");
    EXPECT_FALSE(fs::exists(downloads() / "x.png"));
}

TEST_F(PageCaptureTest, PageSecurityOfPlainAndPrivateViews) {
    server_.respond("/page", ready_page(""));
    run([&](Scene& s) {
        ASSERT_TRUE(s.open("plain", server_.base_url() + "/page", {0, 0, 200, 200}));
        ASSERT_TRUE(s.open("secret", server_.base_url() + "/page", {0, 0, 200, 200}, true));
        const auto plain = browser_profile::browser_page_security(s.browser, "plain");
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_EQ(browser_profile::to_json(*plain).dump(),
                  R"({"https":false,"onlySecureContent":false,"private":false})");
        const auto secret = browser_profile::browser_page_security(s.browser, "secret");
        ASSERT_TRUE(secret) << secret.error();
        EXPECT_EQ(browser_profile::to_json(*secret).dump(),
                  R"({"https":false,"onlySecureContent":false,"private":true})");
        EXPECT_EQ(browser_profile::browser_page_security(s.browser, "nope").error(),
                  "browser is not open");
    });
}

// A page over https whose certificate nobody vouches for is https, but not only secure content.
TEST_F(PageCaptureTest, PageSecurityOfASelfSignedHttpsPage) {
    const auto tls = tls_page();
    if (!tls) {
        GTEST_SKIP() << kNeedsTls;
    }
    run([&](Scene& s) {
        ASSERT_TRUE(s.open_and_finish("tls", tls->url()));
        const auto security = browser_profile::browser_page_security(s.browser, "tls");
        ASSERT_TRUE(security) << security.error();
        EXPECT_EQ(browser_profile::to_json(*security).dump(),
                  R"({"https":true,"onlySecureContent":false,"private":false})");
    });
}

// The page's own calls, through the bridge to the browser's rows: the snapshot answers raw
// bytes, not JSON; the others answer JSON; a call without a required argument is refused before
// anything runs.
TEST_F(PageCaptureTest, ThePageCallsEachCommandThroughTheBridge) {
    server_.respond("/page", ready_page(""));
    run([&](Scene& s) {
        ASSERT_TRUE(s.open("tab", server_.base_url() + "/page", {0, 0, 160, 120}));
        const auto answers = support::call_js(s.page, R"(
            const call = async (command, args) => {
              try {
                const value = await window.__CASEMENT__.invoke(command, args);
                return value instanceof Uint8Array ? { bytes: Array.from(value) } : { ok: value };
              } catch (e) {
                return { err: String(e) };
              }
            };
            return {
              snapshot: await call('browser_snapshot', { id: 'tab' }),
              eval: await call('browser_eval', { id: 'tab', script: "'x'" }),
              security: await call('browser_page_security', { id: 'tab' }),
              screenshot: await call('browser_screenshot', { id: 'tab', fullPage: false, name: 'shot.png' }),
              incomplete: await call('browser_screenshot', { id: 'tab', name: 'other.png' }),
              unknown: await call('browser_eval', { id: 'nobody', script: '1' }),
            };)");
        ASSERT_TRUE(answers) << answers.error();
        const auto answer = nlohmann::json::parse(*answers);

        ASSERT_TRUE(answer["snapshot"].contains("bytes")) << answer["snapshot"];
        std::string jpeg;
        for (const int byte : answer["snapshot"]["bytes"].get<std::vector<int>>()) {
            jpeg.push_back(static_cast<char>(byte));
        }
        const auto size = decoded_size(jpeg);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 160);

        EXPECT_EQ(answer["eval"], (nlohmann::json{{"ok", R"("x")"}}));
        EXPECT_EQ(answer["security"],
                  (nlohmann::json{{"ok", {{"https", false}, {"onlySecureContent", false}, {"private", false}}}}));
        EXPECT_EQ(answer["screenshot"], (nlohmann::json{{"ok", (downloads() / "shot.png").string()}}));
        EXPECT_TRUE(decoded_size(file_text(downloads() / "shot.png")));
        EXPECT_TRUE(answer["incomplete"].contains("err")) << answer["incomplete"];
        EXPECT_EQ(answer["unknown"], (nlohmann::json{{"err", "browser is not open"}}));
        EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()), 1);
    });
}

// The page is busy and answers nothing while a call waits: an id that was never opened is
// refused at once; an open view's snapshot gives its time-out, and the page's security, which
// the program knows on its own side, is told as usual.
TEST_F(PageCaptureTest, ABusyPageNeverMakesUpAnAnswer) {
    const auto tls = tls_page();
    if (!tls) {
        GTEST_SKIP() << kNeedsTls;
    }
    run([&](Scene& s) {
        ASSERT_TRUE(s.open_and_finish("tls", tls->url()));

        const struct {
            const char* name;
            std::function<std::string()> call;
            std::string answer;
        } cases[] = {
            {"eval of an id never opened", [&] { return said(eval(s.browser, "nobody", "1")); },
             "browser is not open"},
            {"snapshot of an id never opened", [&] { return said(snapshot(s.browser, "nobody")); },
             "browser is not open"},
            {"screenshot of an id never opened", [&] { return said(screenshot(s.browser, "nobody", false, "n.png")); },
             "browser is not open"},
            {"page security of an id never opened",
             [&] { return said(browser_profile::browser_page_security(s.browser, "nobody")); },
             "browser is not open"},
            {"snapshot of an open view",
             [&] {
                 // Busy beyond the snapshot's 2 s.
                 keep_busy(s.widget("tls"), 3000);
                 return said(snapshot(s.browser, "tls"));
             },
             "snapshot timed out"},
            {"page security of an open https view",
             [&] { return said(browser_profile::browser_page_security(s.browser, "tls")); },
             R"({"https":true,"onlySecureContent":false,"private":false})"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(c.call(), c.answer) << c.name;
        }
        EXPECT_FALSE(fs::exists(downloads() / "n.png"));
    });
}

// The capture is given one limit of 20 s from its start: the page is busy beyond it, the call
// has failed by then, and the late capture writes no file: the name chosen for it before it
// started goes with the failure. A second screenshot, whose capture the engine answers after
// the late one, shows that the late one has come and gone.
TEST_F(PageCaptureTest, AScreenshotTooLateFailsAtItsLimitAndLeavesNoFile) {
    server_.respond("/page", ready_page("<div style='height:100px;background:red'></div>"));
    run([&](Scene& s) {
        ASSERT_TRUE(s.open("late", server_.base_url() + "/page", {0, 0, 120, 90}));
        const auto started = std::chrono::steady_clock::now();
        keep_busy(s.widget("late"), 21000);
        EXPECT_EQ(said(screenshot(s.browser, "late", false, "late.png")), "screenshot timed out");
        EXPECT_GE(std::chrono::steady_clock::now() - started, 20s);
        const fs::path file = downloads() / "late.png";
        EXPECT_FALSE(fs::exists(file));

        const auto after = screenshot(s.browser, "late", false, "after.png");
        ASSERT_TRUE(after) << after.error();
        EXPECT_TRUE(decoded_size(file_text(*after)));
        EXPECT_FALSE(fs::exists(file)) << "the late capture wrote its picture";
        EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()), 1);
    });
}

// A page made as large as it likes is measured before it is pictured, and one beyond the bound
// (16384 pixels on a side, 64 megapixels in all) is refused without a capture and leaves no
// file. The page cannot make itself look small: it rewrites the measures it can reach in its
// own world, and the measuring happens in another. A page exactly at the bound is captured.
TEST_F(PageCaptureTest, APageTooLargeToCaptureIsRefusedBeforeItIsPictured) {
    const std::string lies = "<script>"
                             "for (const name of ['scrollWidth', 'scrollHeight', 'clientWidth', 'clientHeight'])"
                             "  Object.defineProperty(Element.prototype, name, { get() { return 10; } });"
                             "Object.defineProperty(window, 'devicePixelRatio', { get() { return 0.01; } });"
                             "Object.defineProperty(window, 'innerWidth', { get() { return 10; } });"
                             "Object.defineProperty(window, 'innerHeight', { get() { return 10; } });"
                             "Math.max = () => 1;"
                             "</script>";
    const auto block = [](int width, int height) {
        return "<div style='width:" + std::to_string(width) + "px;height:" + std::to_string(height) +
               "px;background:linear-gradient(red,blue)'></div>";
    };
    server_.respond("/wide", ready_page(block(20000, 100)));
    server_.respond("/huge", ready_page(lies + block(16000, 16000)));
    server_.respond("/square", ready_page(block(8193, 8192)));
    server_.respond("/edge", ready_page(block(16384, 100)));
    run([&](Scene& s) {
        const struct {
            const char* id;
            std::string answer;
        } refused[] = {
            {"wide", "the page is too large to capture: 20000 × 200 pixels (at most 16384 on a side and 67108864 in all)"},
            {"huge", "the page is too large to capture: 16000 × 16000 pixels (at most 16384 on a side and 67108864 in all)"},
            {"square", "the page is too large to capture: 8193 × 8192 pixels (at most 16384 on a side and 67108864 in all)"},
        };
        for (const auto& page : refused) {
            ASSERT_TRUE(s.open(page.id, server_.base_url() + "/" + page.id, {0, 0, 300, 200})) << page.id;
            const auto shot =
                screenshot(s.browser, page.id, true, "big.png");
            ASSERT_FALSE(shot) << page.id << " was captured";
            EXPECT_EQ(shot.error(), page.answer);
            EXPECT_FALSE(fs::exists(downloads() / "big.png")) << page.id;
        }
        // The page that lies about its size reads the lies in its own world.
        const auto lied = support::call_js(s.widget("huge"), "return [document.documentElement.scrollWidth, innerWidth];");
        ASSERT_TRUE(lied) << lied.error();
        EXPECT_EQ(*lied, "[10,10]");

        ASSERT_TRUE(s.open("edge", server_.base_url() + "/edge", {0, 0, 300, 200}));
        const auto edge = screenshot(s.browser, "edge", true, "edge.png");
        ASSERT_TRUE(edge) << edge.error();
        const auto size = decoded_size(file_text(*edge));
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 16384);
        EXPECT_EQ(size->height, 200);
    });
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace browser
