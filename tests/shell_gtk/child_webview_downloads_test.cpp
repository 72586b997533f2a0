// Downloads started by pages of child web views, under a real WebKitGTK and a loopback HTTP
// server: where they are saved is the hooks' choice, how they ended is reported once, and a
// download whose view goes ends with it.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "shell/child_webview.h"
#include "shell/gtk/child_webview_widget.h"
#include "shell_gtk/child_views_scene.h"
#include "support/gtk_harness.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace glib = base::glib;

namespace shell {
namespace {

using test_scene::ChildViewsTest;

// Downloads files from a scripted loopback server through pages in child views, and checks what
// the hooks were asked and told, what lies on disk, and that the engine's own download ended. Each
// test scripts the server's answers, opens a view whose hooks write into a log, and sends the page
// to an address or clicks a link. Where a report is certain to come, the test waits for the log;
// where it must be absent or must come just once, it waits for the engine's count, which is
// connected before the download starts. The hooks hold the log's address, so a log has to stay in
// place until the last download that can call them has ended.
constexpr const char* kPage = "<!doctype html><title>page</title><p>page</p>";

// A file the server sends for saving under `name`.
support::LoopbackResponse attachment(const std::string& name, std::string body) {
    // The attachment header is what makes this a download, since a page could show text/plain
    // itself. `name` is put between quotes unescaped, so it must not contain a quote.
    return {.status = 200,
            .reason = "OK",
            .headers = {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"" + name + "\""}},
            .body = std::move(body)};
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// just as an empty file does.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The defaulted comparison lets whole vectors of reports be compared, so a missing, extra or
// repeated report fails as surely as a wrong one.
struct Finished {
    std::string url;
    std::optional<std::filesystem::path> file;
    bool succeeded = false;
    friend bool operator==(const Finished&, const Finished&) = default;
};

// Declared in the type's own namespace, where gtest finds it and prints reports readably when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Finished& f) {
    return out << f.url << " -> " << (f.file ? f.file->string() : "(none)") << (f.succeeded ? " ok" : " failed");
}

// What the hooks saw; the destination hook saves in `folder` under the suggested name, after
// an empty placeholder, unless `choose` says otherwise.
struct DownloadLog {
    std::filesystem::path folder;
    // Left empty, the hook uses its default. Once set, it decides alone: a path is passed on with
    // no placeholder made, and nullopt means that no destination is given.
    std::function<std::optional<std::filesystem::path>(const std::string& suggested)> choose{};
    // Pairs of address and suggested name, in the order the hook was called.
    std::vector<std::pair<std::string, std::string>> asked{};
    std::vector<Finished> finished{};

    // Both lambdas capture `this`, so hooks taken from a log keep pointing at that object and do
    // not follow a copy of it.
    ChildWebViewHooks hooks() {
        return {.download_destination =
                    [this](const std::string& url, const std::string& suggested) -> std::optional<std::filesystem::path> {
                        asked.emplace_back(url, suggested);
                        if (choose) {
                            return choose(suggested);
                        }
                        // Built from the suggested name alone, so two downloads with the same name
                        // share one path, and opening the placeholder empties what the earlier one
                        // left there.
                        const auto file = folder / suggested;
                        std::ofstream{file};  // the name is taken before the engine writes
                        return file;
                    },
                .download_finished =
                    [this](const std::string& url, const std::optional<std::filesystem::path>& file, bool succeeded) {
                        finished.push_back({url, file, succeeded});
                    }};
    }
};

// Counts the downloads of a view's engine context that ended, whatever the view's hooks did.
class EngineDownloads {
public:
    // Connected on the context, not the view, so downloads that other views start on the same
    // context are counted too.
    explicit EngineDownloads(WebKitWebView* view)
        : started_(glib::connect(webkit_web_view_get_context(view), "download-started", &on_started, this,
                                 glib::SignalOrder::after_default)) {}
    int ended() const { return *ended_; }

private:
    // Static because a GObject signal calls a plain function; the object comes back through
    // `data`. Each download gets its own heap copy of the shared pointer, which the closure's
    // destroy notifier deletes when the handler is dropped.
    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        // The count outlives this object for a download that ends later.
        g_signal_connect_data(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer count) {
                                  // WebKitGTK emits `finished` after a failure or a cancellation
                                  // as well, so this counts every way a download can end. Being
                                  // connected with G_CONNECT_AFTER, it runs after the handlers
                                  // connected in the ordinary way.
                                  ++**static_cast<std::shared_ptr<int>*>(count);
                              }),
                              new std::shared_ptr<int>(static_cast<EngineDownloads*>(data)->ended_),
                              [](gpointer count, GClosure*) { delete static_cast<std::shared_ptr<int>*>(count); },
                              G_CONNECT_AFTER);
    }

    std::shared_ptr<int> ended_ = std::make_shared<int>(0);
    // Declared after the count, so it is made once the count exists and is destroyed before it.
    glib::SignalConnection started_;
};

class ChildDownloadsTest : public ChildViewsTest {
protected:
    ChildDownloadsTest() {
        server_.respond("/page", {.status = 200, .reason = "OK", .headers = {{"Content-Type", "text/html"}}, .body = kPage});
        // A folder of its own below the temporary one, so that a listing shows what the downloads
        // left and nothing else.
        std::filesystem::create_directories(downloads_.path() / "Downloads");
    }

    // A view showing the server's page, with `log`'s hooks.
    WebKitWebView* open_page(ChildWebViews& views, const std::string& label, DownloadLog& log) {
        WebKitWebView* view = open(views, {.label = label, .bounds = {0, 0, 200, 100}, .hooks = log.hooks()});
        // The page has to come from the server, because the tests' scripts use relative addresses
        // such as /big, which resolve against it.
        EXPECT_TRUE(load(views, label, url("/page")));
        return view;
    }

    std::filesystem::path folder() const { return downloads_.path() / "Downloads"; }
    std::string url(const std::string& path) const { return server_.base_url() + path; }

    // Placeholders and part files are listed along with finished downloads. The names are sorted
    // because directory iteration has no fixed order.
    std::vector<std::string> files_in_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    support::ScriptedHttpServer server_;
    support::TempDir downloads_;
};

TEST_F(ChildDownloadsTest, AttachmentsAndTypesAPageCannotShowAreSavedWhereTheHookSaid) {
    // The first row is a download because of its attachment header, the second because of a type
    // that no page can show; with no header to name it, the second takes its name from the end of
    // its address. In its body the space after \x02 ends the escape, which would otherwise take in
    // the `b` of `binary`.
    const struct {
        const char* path;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* body;
        const char* suggested;
    } cases[] = {
        {"/report", {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"report.txt\""}},
         "quarterly figures", "report.txt"},
        // The engine alone would drop this one without a word.
        {"/data.bin", {{"Content-Type", "application/x-kestrova-unknown"}}, "\x01\x02 binary", "data.bin"},
    };
    for (const auto& c : cases) {
        server_.respond(c.path, {.status = 200, .reason = "OK", .headers = c.headers, .body = c.body});
    }
    run([&](Scene& s) {
        DownloadLog log{.folder = folder()};
        ASSERT_NE(open_page(s.views, "browser-a", log), nullptr);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            // One log serves both rows. It is emptied before the navigation, so the wait below
            // cannot be satisfied by the previous row's report.
            log.asked.clear();
            log.finished.clear();
            ASSERT_TRUE(s.views.evaluate_on_main("browser-a", std::string("location.href = '") + c.path + "';"));
            ASSERT_TRUE(support::run_until([&] { return !log.finished.empty(); }));
            const auto file = folder() / c.suggested;
            EXPECT_EQ(log.asked, (std::vector<std::pair<std::string, std::string>>{{url(c.path), c.suggested}}));
            EXPECT_EQ(log.finished, (std::vector<Finished>{{url(c.path), file, true}}));
            EXPECT_EQ(contents(file), c.body);
            // The page stays where it was.
            EXPECT_EQ(s.views.url_on_main("browser-a").value_or(""), url("/page"));
        }
        // An exact listing, so a part file left behind would fail here.
        EXPECT_EQ(files_in_folder(), (std::vector<std::string>{"data.bin", "report.txt"}));
    });
}

// What the engine writes while a download runs: a file beside the destination, under the
// destination's name followed by kDownloadPartSuffix, renamed onto the destination at the end.
// A destination's name has to leave room for that suffix.
TEST_F(ChildDownloadsTest, WhileADownloadRunsTheEngineWritesUnderALongerName) {
    // The filler is 8 << 20 = 8,388,608 bytes, to keep the download running while the folder is
    // looked at.
    server_.respond("/big", {.status = 200,
                             .reason = "OK",
                             .headers = {{"Content-Type", "application/octet-stream"},
                                         {"Content-Disposition", "attachment; filename=\"big.bin\""}},
                             .filler_bytes = 8 << 20});
    run([&](Scene& s) {
        DownloadLog log{.folder = folder()};
        WebKitWebView* view = open_page(s.views, "browser-a", log);
        ASSERT_NE(view, nullptr);
        // Looked at when the first data has come in, after the view's own handlers.
        struct Seen {
            std::filesystem::path folder;
            // Empty until the first data arrives, which tells "never looked" from "looked and
            // found nothing".
            std::optional<std::vector<std::string>> files;
        } seen{folder(), std::nullopt};
        // The handlers are plain functions and reach `seen` through the raw pointer, so it is
        // declared before the connection and lives until the end of the body, after the download
        // has finished.
        const auto started = glib::connect(
            webkit_web_view_get_context(view), "download-started",
            +[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                g_signal_connect_after(download, "received-data", G_CALLBACK(+[](WebKitDownload*, guint64, gpointer d) {
                                           auto* found = static_cast<Seen*>(d);
                                           // Data arrives many times; just the first look is kept,
                                           // when the download is surely still running.
                                           if (!found->files) {
                                               found->files.emplace();
                                               for (const auto& entry :
                                                    std::filesystem::directory_iterator(found->folder)) {
                                                   found->files->push_back(entry.path().filename().string());
                                               }
                                               std::ranges::sort(*found->files);
                                           }
                                       }),
                                       data);
            },
            &seen, glib::SignalOrder::after_default);
        ASSERT_TRUE(s.views.evaluate_on_main("browser-a", "location.href = '/big';"));
        // Given 30 seconds because of the size of the transfer.
        ASSERT_TRUE(support::run_until([&] { return !log.finished.empty(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(seen.files.has_value());
        // `big.bin` is here already as the hook's placeholder, while the engine writes beside it.
        // It sorts first because it is a prefix of the longer name.
        EXPECT_EQ(*seen.files, (std::vector<std::string>{"big.bin", "big.bin" + std::string(kDownloadPartSuffix)}));
        EXPECT_EQ(files_in_folder(), std::vector<std::string>{"big.bin"});
        // The full size shows that the finished file has taken the place of the empty placeholder.
        EXPECT_EQ(std::filesystem::file_size(folder() / "big.bin"), std::uintmax_t{8} << 20);
    });
}

TEST_F(ChildDownloadsTest, ACancelledDownloadIsNeitherReportedNorWritten) {
    server_.respond("/refused", attachment("refused.txt", "not wanted"));
    run([&](Scene& s) {
        // One view refuses in its hook, one has no hook to ask.
        DownloadLog refusing{.folder = folder(),
                             .choose = [](const std::string&) -> std::optional<std::filesystem::path> { return {}; }};
        DownloadLog unasked{.folder = folder()};
        ChildWebViewHooks only_finished = unasked.hooks();
        // The finish hook stays in place, so that a report wrongly made for this view would land
        // in `unasked`.
        only_finished.download_destination = nullptr;
        for (const auto& [label, hooks] : {std::pair{"browser-refusing", refusing.hooks()},
                                           std::pair{"browser-unasked", only_finished}}) {
            SCOPED_TRACE(label);
            WebKitWebView* view = open(s.views, {.label = label, .bounds = {0, 0, 200, 100}, .hooks = hooks});
            ASSERT_TRUE(load(s.views, label, url("/page")));
            // Made anew for each view, so the count starts at zero and a single ended download is
            // the one just started.
            EngineDownloads engine(view);
            ASSERT_TRUE(s.views.evaluate_on_main(label, "location.href = '/refused';"));
            // No hook will report a cancelled download, so the engine's own end is the one thing
            // to wait for. Checking earlier would find the log empty merely because nothing had
            // happened yet.
            ASSERT_TRUE(support::run_until([&] { return engine.ended() == 1; }));
        }
        EXPECT_EQ(refusing.asked, (std::vector<std::pair<std::string, std::string>>{{url("/refused"), "refused.txt"}}));
        EXPECT_TRUE(refusing.finished.empty());
        EXPECT_TRUE(unasked.finished.empty());
        // Not even a placeholder may exist: `choose` answers before the log's hook would create
        // one.
        EXPECT_TRUE(files_in_folder().empty());
    });
}

TEST_F(ChildDownloadsTest, DownloadsThatFailAreReportedOnceAsFailed) {
    // Within this test the name hides the function `attachment` above; these are bare headers
    // shared by two answers.
    const std::vector<std::pair<std::string, std::string>> attachment = {
        {"Content-Type", "application/octet-stream"}, {"Content-Disposition", "attachment; filename=\"file.bin\""}};
    // The engine itself calls both of these a success.
    server_.respond("/cut", {.status = 200,
                             .reason = "OK",
                             .headers = attachment,
                             .body = "the beginning",
                             .filler_bytes = 1 << 20,
                             .cut_short = true});
    server_.respond("/gone", {.status = 404, .reason = "Not Found", .headers = attachment, .body = "no such file"});
    // A server's error answer is asked a destination like any download, and the engine writes
    // nothing into the hook's file (its placeholder stays empty).
    const struct {
        const char* name;
        const char* script;
        const char* file;
        bool error_answer;
    } cases[] = {
        {"cut short", "location.href = '/cut';", "file.bin", false},
        {"not found", "location.href = '/gone';", "file.bin", true},
        {"link to a missing file", "const a = document.createElement('a'); a.href = '/missing'; a.download = 'x.bin'; "
                                   "document.body.append(a); a.click();",
         "x.bin", true},
    };
    run([&](Scene& s) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            DownloadLog log{.folder = folder()};
            WebKitWebView* view = open_page(s.views, "browser-a", log);
            ASSERT_NE(view, nullptr);
            EngineDownloads engine(view);
            ASSERT_TRUE(s.views.evaluate_on_main("browser-a", c.script));
            // Waiting for the engine and not for the log turns a missing report into a failed
            // comparison instead of a timeout, and shows a repeated one as a second entry.
            ASSERT_TRUE(support::run_until([&] { return engine.ended() == 1; }));
            // Taken from the report, so one check serves all three rows; a later line ties it to
            // the server. It stays empty when nothing was reported, since front() must not be
            // called on an empty vector.
            const std::string address = log.finished.empty() ? std::string() : log.finished.front().url;
            EXPECT_EQ(log.asked, (std::vector<std::pair<std::string, std::string>>{{address, c.file}}));
            // A failed download is still reported with the path the hook chose, not with nullopt.
            EXPECT_EQ(log.finished, (std::vector<Finished>{{address, folder() / c.file, false}}));
            EXPECT_EQ(address.substr(0, server_.base_url().size()), server_.base_url());
            // /cut and /gone both save as file.bin, but the hook's placeholder empties the file
            // again before the second, so nothing from the first can be read here.
            if (c.error_answer) {
                EXPECT_EQ(contents(folder() / c.file), "");
            }
            // The next row uses the same label, and this view's hooks point into a log that goes
            // away at the end of the round.
            ASSERT_TRUE(s.views.close_on_main("browser-a").has_value());
        }
    });
}

TEST_F(ChildDownloadsTest, ADownloadWhoseViewClosesEndsWithItAndOthersGoOn) {
    server_.respond("/report", attachment("report.txt", "quarterly figures"));
    run([&](Scene& s) {
        DownloadLog closing{.folder = folder()};
        // Closes the view from inside its own hook, while the engine is waiting for the answer,
        // and still returns a path. The facility must cope with losing the view during the call.
        closing.choose = [&](const std::string& suggested) -> std::optional<std::filesystem::path> {
            EXPECT_TRUE(s.views.close_on_main("browser-closing").has_value());
            return folder() / ("closed-" + suggested);
        };
        WebKitWebView* closed = open_page(s.views, "browser-closing", closing);
        ASSERT_NE(closed, nullptr);
        // Takes the context from the view now, because the hook closes the view once the download
        // starts and `closed` must not be used after that.
        EngineDownloads engine(closed);
        ASSERT_TRUE(s.views.evaluate_on_main("browser-closing", "location.href = '/report';"));
        ASSERT_TRUE(support::run_until([&] { return engine.ended() == 1; }));
        EXPECT_FALSE(s.views.exists_on_main("browser-closing"));

        // Another view on the same engine still downloads; the closed one never reports.
        DownloadLog other{.folder = folder()};
        ASSERT_NE(open_page(s.views, "browser-other", other), nullptr);
        ASSERT_TRUE(s.views.evaluate_on_main("browser-other", "location.href = '/report';"));
        ASSERT_TRUE(support::run_until([&] { return !other.finished.empty(); }));
        EXPECT_EQ(other.finished, (std::vector<Finished>{{url("/report"), folder() / "report.txt", true}}));
        // Checked after a whole second download has run, which leaves a late report from the
        // closed view time to appear.
        EXPECT_TRUE(closing.finished.empty());
        // The closed view's file would be closed-report.txt, a name of its own, so anything it had
        // written would stand out from the other view's file.
        EXPECT_EQ(files_in_folder(), std::vector<std::string>{"report.txt"});  // the hook made no placeholder
    });
}

}  // namespace
}  // namespace shell
