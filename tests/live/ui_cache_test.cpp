// The interface cache without a display: the build id, the stamp file, the cache policy, and
// when a launch clears the web view's caches (against a stand-in for the window shell).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/os_error.h"
#include "live/ui_cache.h"
#include "shell/app_pages.h"
#include "shell/assets.h"
#include "support/log_capture.h"
#include "support/lines.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// ---- Build id ----

TEST(UiCacheBuildId, HashesIndexHtmlWithFnv1aAsSixteenHexDigits) {
    EXPECT_EQ(ui_cache::fnv1a64(""), 0xcbf29ce484222325u);
    // FNV-1a XORs each byte into the hash and then multiplies by the prime 0x100000001b3, modulo
    // 2^64. For "a", 0xcbf29ce484222325 XOR 0x61 is 0xcbf29ce484222344, and the product is the
    // value expected here.
    EXPECT_EQ(ui_cache::fnv1a64("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(ui_cache::fnv1a64("foobar"), 0x85944171f73967e8u);

    EXPECT_EQ(ui_cache::ui_build_id("0.3.10", std::string("a")), "0.3.10+af63dc4c8601ec8c");
    EXPECT_EQ(ui_cache::ui_build_id("0.3.10", std::string()), "0.3.10+cbf29ce484222325");
    // A hash below 2^56 keeps its leading zeros.
    EXPECT_EQ(ui_cache::ui_build_id("0.3.10", std::string("page-35600")), "0.3.10+0098093c8b26bfe5");
    // Bytes above 0x7f count as themselves, not as negative chars.
    EXPECT_NE(ui_cache::fnv1a64("\xff"), ui_cache::fnv1a64("\x7f"));
    // The byte must change just the low eight bits: 0x25 XOR 0xff is 0xda before the
    // multiplication. A sign-extended char would flip the upper 56 bits as well and give another
    // hash.
    EXPECT_EQ(ui_cache::fnv1a64("\xff"), 0xaf64724c8602eb6eu);
}

TEST(UiCacheBuildId, IsTheVersionAloneWithoutAnIndexPage) {
    // With no page there is neither a plus sign nor a hash, so this id cannot equal that of a
    // launch with a page.
    EXPECT_EQ(ui_cache::ui_build_id("0.3.10", std::nullopt), "0.3.10");
}

// ---- Stamp file ----

class UiCacheStamp : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a stamp written in one is not seen by the
    // next.
    support::TempDir home_;
};

TEST_F(UiCacheStamp, IsWrittenPrettyWithANewlineThroughATemporarySibling) {
    // Nothing has created data/settings at this point; write_stamp makes the folders itself.
    ASSERT_TRUE(ui_cache::write_stamp(home_.path(), "0.3.10+0098093c8b26bfe5"));

    EXPECT_EQ(ui_cache::stamp_path(home_.path()), home_ / "data/settings/ui-build.json");
    // Compares the exact bytes, including the indent of two spaces and the final newline.
    EXPECT_EQ(home_.read("data/settings/ui-build.json"), "{\n  \"uiBuild\": \"0.3.10+0098093c8b26bfe5\"\n}\n");
    EXPECT_FALSE(std::filesystem::exists(home_ / "data/settings/ui-build.json.tmp"));
    EXPECT_EQ(ui_cache::read_stamp(home_.path()), "0.3.10+0098093c8b26bfe5");

    // A second write replaces the first.
    ASSERT_TRUE(ui_cache::write_stamp(home_.path(), "0.3.11"));
    EXPECT_EQ(ui_cache::read_stamp(home_.path()), "0.3.11");
}

TEST_F(UiCacheStamp, WriteFailsWithTheOperatingSystemsText) {
    // With a regular file named data, the folder data/settings cannot be created, which gives
    // ENOTDIR.
    home_.write("data", "a file where the folder belongs");
    const auto written = ui_cache::write_stamp(home_.path(), "0.3.10");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), base::os_error_text(ENOTDIR));

    // The folder exists but the stamp's name is taken by a folder: the rename fails.
    support::TempDir other;
    // The folder inside keeps the stamp's name occupied by a directory that is not empty, which a
    // rename cannot replace with a file.
    std::filesystem::create_directories(other / "data/settings/ui-build.json/inside");
    const auto replaced = ui_cache::write_stamp(other.path(), "0.3.10");
    ASSERT_FALSE(replaced);
    EXPECT_THAT(replaced.error(), HasSubstr("(os error "));
    // A failed rename must not leave the temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(other / "data/settings/ui-build.json.tmp"));
}

TEST_F(UiCacheStamp, ReadsTheBuildOrNothingWhenTheFileIsUnusable) {
    struct Case {
        const char* content;
        std::optional<std::string> read;
    };
    // A missing key and an unusable file give different answers. An object without uiBuild reads
    // as an empty text, whereas a value that is not a string, a repeated key even with equal
    // values, or text after the object gives nothing at all.
    const Case cases[] = {
        {R"({"uiBuild":"0.3.10+ab"})", "0.3.10+ab"},
        {R"({"other":1,"uiBuild":" x\n"})", " x\n"},  // unknown keys ignored, text kept as stored
        {"{}", ""},                                   // a missing key reads as empty
        {R"({"uiBuild":"a","uiBuild":"a"})", std::nullopt},
        {R"({"uiBuild":5})", std::nullopt},
        {R"({"uiBuild":null})", std::nullopt},
        {R"(["uiBuild"])", std::nullopt},
        {"not json", std::nullopt},
        {R"({"uiBuild":"a"} trailing)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        home_.write("data/settings/ui-build.json", c.content);
        EXPECT_EQ(ui_cache::read_stamp(home_.path()), c.read) << c.content;
    }
    // Also frees the name for the named pipe made below.
    std::filesystem::remove(ui_cache::stamp_path(home_.path()));
    EXPECT_EQ(ui_cache::read_stamp(home_.path()), std::nullopt);

    // A named pipe in its place is as unusable as a missing file, and is never waited on.
    support::make_named_pipe(ui_cache::stamp_path(home_.path()));
    // Opening a pipe for reading normally blocks until a writer appears, which would hang the
    // launch; the call is therefore run through a helper made for pipes.
    EXPECT_EQ(support::returns_despite_pipe(ui_cache::stamp_path(home_.path()),
                                            [&] { return ui_cache::read_stamp(home_.path()); }),
              std::nullopt);
}

// ---- Cache policy ----

TEST(UiCachePolicy, OnlyHashedBuildOutputIsImmutable) {
    struct Case {
        const char* path;
        const char* policy;
    };
    // 31536000 seconds are 365 days of 86400 seconds.
    constexpr const char* kImmutable = "public, max-age=31536000, immutable";
    // The path is cut at the first ? or # and must then start with /_next/static/, slash included.
    // So /_next/static without its last slash, and the same folder below /app, get no-cache.
    const Case cases[] = {
        {"/_next/static/chunks/app.js?v=2", kImmutable},
        {"/_next/static/css/site.css#top", kImmutable},
        {"/_next/static/", kImmutable},
        {"/index.html", "no-cache"},
        {"/", "no-cache"},
        {"/_next/data/x.json", "no-cache"},
        {"/_next/static", "no-cache"},
        {"/app/_next/static/a.js", "no-cache"},
        {"/index.html?/_next/static/a.js", "no-cache"},  // only the path counts
        {"", "no-cache"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui_cache::cache_control_for(c.path), c.policy) << c.path;
    }
}

TEST(UiCachePolicy, ReplacesACacheControlHeaderInsteadOfAddingASecond) {
    // The existing header is in lower case, so it is replaced just if names are compared without
    // regard to case, as HTTP requires.
    shell::ResponseHeaders headers{{"Content-Type", "text/html"}, {"cache-control", "max-age=60"}};
    ui_cache::apply_cache_headers("/index.html", headers);
    // ElementsAre checks number and order too, so an old header left beside the new one would fail
    // here.
    EXPECT_THAT(headers, ElementsAre(Pair("Content-Type", "text/html"), Pair("Cache-Control", "no-cache")));

    shell::ResponseHeaders fresh{{"Content-Type", "text/javascript"}};
    ui_cache::apply_cache_headers("/_next/static/chunks/app.js", fresh);
    EXPECT_THAT(fresh, ElementsAre(Pair("Content-Type", "text/javascript"),
                                   Pair("Cache-Control", "public, max-age=31536000, immutable")));
}

// ---- Clearing on a new build ----

// The window shell's side: counts clearings and runs the follow-up at once, or refuses to
// post like a shell whose main loop has ended.
class CountingPages final : public shell::AppPages {
public:
    base::Result<shell::Window> create_window_on_main(const shell::WindowEntry&, shell::PageWindowOptions) override {
        // The interface demands this method, but clearing the caches needs no window, so a call
        // reports failure instead of faking one.
        return base::fail("no windows here");
    }
    void evaluate(std::string, std::string) override {}
    void set_page_script(std::string, std::string, std::string) override {}
    void emit(std::string, nlohmann::ordered_json) override {}
    base::Status emit_to(std::string, std::string, nlohmann::ordered_json) override { return {}; }
    std::shared_ptr<shell::EventRelay> event_relay() const override { return nullptr; }

    base::Status clear_caches_and_reload(std::string window_label, std::function<void()> then) override {
        // A refusal records nothing and does not run the follow-up, so the caller sees an error
        // with no side effects.
        if (refuse) {
            return base::fail(*refuse);
        }
        cleared.push_back(std::move(window_label));
        // Calling an empty std::function throws, hence the check. The follow-up runs before this
        // method returns, which lets the tests look at the stamp directly after launch().
        if (then) {
            then();
        }
        return {};
    }

    // Window labels in the order of the clearings; its size is the number of clearings so far.
    std::vector<std::string> cleared;
    // When set, it holds the error text with which clearings are refused.
    std::optional<std::string> refuse;
};

// The interface files a launch serves.
class MapAssets final : public shell::AssetProvider {
public:
    explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    void iterate(const shell::AssetVisitor& visit) const override {
        for (const auto& [key, bytes] : files_) {
            visit(key, bytes);
        }
    }
    std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }

protected:
    std::optional<std::string> load(std::string_view key) const override {
        // The map compares std::string keys, so the view has to be copied into a string for the
        // lookup.
        const auto found = files_.find(std::string(key));
        return found == files_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

private:
    std::map<std::string, std::string> files_;
};

class UiCacheNewBuild : public ::testing::Test {
protected:
    // One launch of the app. The home folder and the pages outlive it within a test, so the stamp
    // carries over to the next launch and the clearings add up.
    void launch(const std::optional<std::string>& index_html) {
        // Present in each launch, so the launches of a test differ in their index page alone.
        std::map<std::string, std::string> files{{"/app.js", "js"}};
        if (index_html) {
            files.emplace("/index.html", *index_html);
        }
        const MapAssets assets(std::move(files));
        ui_cache::reset_if_new_build(pages_, "main", home_.path(), "0.3.10", assets);
    }

    std::vector<std::string> log_lines() { return log_.lines(); }

    // Looks for the text anywhere in the captured lines, not just in the last one.
    void expect_log(const std::string& text) {
        EXPECT_THAT(log_lines(), Contains(HasSubstr(text)));
    }

    static constexpr const char* kPage = "<!doctype html><p>one</p>";
    // The version must be the one launch() passes, or no stored stamp would match this id.
    const std::string kPageId = ui_cache::ui_build_id("0.3.10", std::string(kPage));

    support::TempDir home_;
    CountingPages pages_;

private:
    support::LogCapture log_;
};

TEST_F(UiCacheNewBuild, SameBuildTwiceClearsOnceAndAChangedPageClearsAgain) {
    launch(kPage);
    EXPECT_THAT(pages_.cleared, ElementsAre("main"));
    EXPECT_EQ(ui_cache::read_stamp(home_.path()), kPageId);
    // No stamp exists yet, and the log shows that as "none".
    expect_log("[ui-cache][INFO] new UI build " + kPageId + " (was none); clearing webview caches");

    launch(kPage);
    // The first launch stored this id, so the second finds it and clears nothing.
    EXPECT_EQ(pages_.cleared.size(), 1u);

    // Differs from kPage in the case of one letter and has the same length, so the content must be
    // what is compared.
    const std::string changed = "<!doctype html><p>onE</p>";
    launch(changed);
    EXPECT_EQ(pages_.cleared.size(), 2u);
    const auto changed_id = ui_cache::ui_build_id("0.3.10", changed);
    EXPECT_EQ(ui_cache::read_stamp(home_.path()), changed_id);
    expect_log("new UI build " + changed_id + " (was " + kPageId + "); clearing webview caches");

    // Back to the bundle without an index page: the version alone is a new build too.
    launch(std::nullopt);
    EXPECT_EQ(pages_.cleared.size(), 3u);
    EXPECT_EQ(ui_cache::read_stamp(home_.path()), "0.3.10");
}

TEST_F(UiCacheNewBuild, ComparesTheStampTrimmedAndNeverMatchesABlankOne) {
    struct Case {
        std::string stamp;  // the file's content
        bool clears;
        // Left empty in the rows that clear nothing, where it is not used.
        std::string was;  // as the log shows the stored build
    };
    // Whitespace around the stored id is ignored for the comparison but still shown in the log, as
    // in "(was  \t )". A file with the right id under a repeated key cannot be read as a stamp, so
    // it clears and is logged as "none".
    const std::vector<Case> cases = {
        {R"({"uiBuild":")" + kPageId + R"("})", false, ""},
        {R"({"uiBuild":"  )" + kPageId + R"(\n"})", false, ""},
        {R"({"uiBuild":""})", true, "(was )"},
        {R"({"uiBuild":" \t "})", true, "(was  \t )"},
        {"{}", true, "(was )"},
        {R"({"uiBuild":"0.3.9+0098093c8b26bfe5"})", true, "(was 0.3.9+0098093c8b26bfe5)"},
        {R"({"uiBuild":")" + kPageId + R"(","uiBuild":")" + kPageId + R"("})", true, "(was none)"},
        {"garbage", true, "(was none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        // Overwrites the stamp that the previous row's launch may have left.
        home_.write("data/settings/ui-build.json", c.stamp);
        // The rows share one CountingPages, so each checks the increase and not the total.
        const auto before = pages_.cleared.size();
        launch(kPage);
        EXPECT_EQ(pages_.cleared.size(), before + (c.clears ? 1 : 0));
        if (c.clears) {
            expect_log("new UI build " + kPageId + " " + c.was);
            // Clearing also repairs the file: whatever it held, it now stores the current id.
            EXPECT_EQ(ui_cache::read_stamp(home_.path()), kPageId);
        }
    }
}

TEST_F(UiCacheNewBuild, AStampThatCannotBeWrittenIsLoggedAndTheNextLaunchClearsAgain) {
    home_.write("data", "a file where the folder belongs");
    launch(kPage);
    // The clearing comes before the write, so it has already happened when the stamp fails.
    EXPECT_THAT(pages_.cleared, ElementsAre("main"));
    expect_log("[ui-cache][WARN] failed writing UI build stamp: " + base::os_error_text(ENOTDIR));

    launch(kPage);
    // With no stamp on disk the same page looks new again, so the cost of the failure is one more
    // clearing at each launch.
    EXPECT_EQ(pages_.cleared.size(), 2u);
}

TEST_F(UiCacheNewBuild, AClearingThatCannotBePostedLeavesTheStampAlone) {
    pages_.refuse = "the main loop has ended";
    launch(kPage);
    EXPECT_TRUE(pages_.cleared.empty());
    // The stamp is written in the follow-up, which a refused clearing does not run. Storing it
    // earlier would make the next launch skip a clearing that never took place.
    EXPECT_FALSE(std::filesystem::exists(ui_cache::stamp_path(home_.path())));
    expect_log("[ui-cache][WARN] failed clearing webview caches: the main loop has ended");

    pages_.refuse.reset();
    launch(kPage);
    // One entry, since the refused attempt was not recorded and this launch tried again.
    EXPECT_THAT(pages_.cleared, ElementsAre("main"));
    EXPECT_EQ(ui_cache::read_stamp(home_.path()), kPageId);
}

}  // namespace
