/*
 * Checks which bytes a LiveAssets object hands out when an embedded table and a live build on disk
 * both hold a page. The fixture writes files into a temporary folder and lists their digests in
 * ui_, but the object under test learns of them only when activate() puts ui_ into the slot it was
 * built with. From then on the tests expect signed files from disk or nothing, and once the slot
 * is emptied the embedded bytes again. Listing, policy hashes and setup are expected from the
 * embedded table even with a live build active.
 */
#include "live/live_assets.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "release/sha256.h"
#include "support/log_capture.h"
#include "support/lines.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace {

using live_assets::LiveAssets;
using live_assets::LiveUi;
using live_assets::LiveUiSlot;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The program's own files, kept in memory as the embedded table would keep them.
class MemoryAssets final : public shell::AssetProvider {
public:
    explicit MemoryAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}

    // Counted rather than ignored, so that a test can see the call being passed on to the embedded
    // table.
    void setup() override { ++setups; }
    void iterate(const shell::AssetVisitor& visit) const override {
        for (const auto& [key, bytes] : files_) {
            visit(key, bytes);
        }
    }
    std::vector<shell::CspHash> csp_hashes(std::string_view html_path) const override {
        // The page's path becomes part of the source, so "/index.html" gives
        // 'sha256-embedded/index.html' and a test can tell both who answered and for which page.
        return {{shell::CspHash::Directive::style, "'sha256-embedded" + std::string(html_path) + "'"}};
    }

    int setups = 0;

protected:
    // The lookup is exact and the keys begin with a slash, so "only-embedded.js" is found only if
    // the slash was added before the key gets here.
    std::optional<std::string> load(std::string_view key) const override {
        const auto found = files_.find(std::string(key));
        return found == files_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    std::map<std::string, std::string> files_;
};

std::string upper(std::string text) {
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char can hold.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A live build "b7" whose "ui" folder holds signed files, over an embedded table that holds
// different bytes for the same page plus a file of its own. Log records go to a file here.
class LiveAssetsTest : public ::testing::Test {
protected:
    // Writes the file under the build's "ui" folder and signs its bytes.
    void add_live(const std::string& key, const std::string& bytes) {
        // The key brings its own leading slash: "/index.html" is written to "b7/ui/index.html".
        dir_.write("b7/ui" + key, bytes);
        ui_.files[key] = release::sha256_hex(bytes);
    }

    // Call this after the add_live() calls and after edits to ui_, as those change only the
    // fixture's own map.
    void activate() { slot_->set(ui_); }

    std::vector<std::string> log_lines() { return log_.lines(); }

    support::TempDir dir_;
    support::LogCapture log_;
    std::shared_ptr<MemoryAssets> embedded_ = std::make_shared<MemoryAssets>(
        std::map<std::string, std::string>{{"/index.html", "<embedded>"}, {"/only-embedded.js", "e();"}});
    std::shared_ptr<LiveUiSlot> slot_ = std::make_shared<LiveUiSlot>();
    // Declared after embedded_ and slot_, since members are initialised in order of declaration
    // and this one needs both pointers.
    LiveAssets assets_{embedded_, slot_};
    LiveUi ui_{.build = "b7", .dir = dir_ / "b7/ui", .files = {}};
};

TEST_F(LiveAssetsTest, ServesEmbeddedFilesWhileNoLiveBuildIsActive) {
    // On disk and listed in ui_, yet the slot stays empty, so the file must have no effect.
    add_live("/index.html", "<live>");
    EXPECT_EQ(assets_.get("/index.html"), "<embedded>");
    EXPECT_EQ(assets_.get("only-embedded.js"), "e();");
    EXPECT_EQ(assets_.get("/missing.css"), std::nullopt);
}

TEST_F(LiveAssetsTest, ServesIntactLiveFilesWithTheirExactBytes) {
    // The length is spelled out because the first byte is zero: read as a C string, the literal
    // would end up empty.
    const std::string binary("\x00\xff\x01png\r\n", 8);
    add_live("/index.html", "<live>");
    add_live("/assets/deep/logo.png", binary);
    add_live("/empty.txt", "");
    // The map holds digests as the payload wrote them; an upper-case digest still matches.
    ui_.files["/assets/deep/logo.png"] = upper(ui_.files["/assets/deep/logo.png"]);
    activate();

    EXPECT_EQ(assets_.get("/index.html"), "<live>");
    EXPECT_EQ(assets_.get("index.html"), "<live>");
    EXPECT_EQ(assets_.get("/assets/deep/logo.png"), binary);
    // An empty file is an answer of its own, distinct from the std::nullopt that means no file.
    EXPECT_EQ(assets_.get("/empty.txt"), "");
    EXPECT_THAT(log_lines(), ElementsAre());
}

TEST_F(LiveAssetsTest, RefusesAlteredLiveFileWithOneErrorPerRequest) {
    add_live("/index.html", "<live>");
    activate();
    dir_.write("b7/ui/index.html", "<altered>");  // changed on disk after launch

    // The embedded table has this key too, so std::nullopt also proves that no other version of
    // the page is put in its place.
    EXPECT_EQ(assets_.get("/index.html"), std::nullopt);
    EXPECT_EQ(assets_.get("/index.html"), std::nullopt);

    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2U);
    for (const auto& line : lines) {
        EXPECT_THAT(line, HasSubstr("[live-update][ERROR] live UI file /index.html of b7 does not match its signed "
                                    "sha256; not serving it"));
    }
}

TEST_F(LiveAssetsTest, NeverFallsBackToEmbeddedFilesWhileLiveBuildIsActive) {
    add_live("/index.html", "<live>");
    add_live("/gone.js", "g();");
    dir_.write("outside.txt", "secret");
    ui_.files["/../outside.txt"] = release::sha256_hex("secret");
    ui_.files["/a/../../outside.txt"] = release::sha256_hex("secret");
    ui_.files["/a\\b"] = release::sha256_hex("secret");
    ui_.files["/"] = release::sha256_hex("secret");
    // Only the file goes; its digest stays in ui_.files, which makes this the signed but missing
    // case.
    std::filesystem::remove(dir_ / "b7/ui/gone.js");
    std::filesystem::create_directories(dir_ / "b7/ui/folder.js");
    // The digest of no bytes, so code that took the folder for an empty file would find a match
    // and serve it. The pipe below gets the same digest for the same reason.
    ui_.files["/folder.js"] = release::sha256_hex("");
    support::make_named_pipe(dir_ / "b7/ui/pipe.js");
    ui_.files["/pipe.js"] = release::sha256_hex("");
    activate();

    const struct {
        const char* key;
        const char* why;
    } cases[] = {
        {"/only-embedded.js", "only the embedded table has it"},
        {"/gone.js", "signed but missing on disk"},
        {"/folder.js", "a folder, not a file"},
        {"/../outside.txt", "escapes the ui folder"},
        {"/a/../../outside.txt", "escapes the ui folder through a sub-folder"},
        {"/a\\b", "backslash"},
        {"/", "no file name"},
        {"//index.html", "not the signed key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assets_.get(c.key), std::nullopt) << c.key << ": " << c.why;
    }
    // A named pipe planted in the build is refused at once instead of holding the request.
    EXPECT_EQ(support::returns_despite_pipe(dir_ / "b7/ui/pipe.js", [&] { return assets_.get("/pipe.js"); }),
              std::nullopt);
    EXPECT_THAT(log_lines(), ElementsAre()) << "only a digest mismatch is logged";
}

TEST_F(LiveAssetsTest, ServesEmbeddedFilesAgainAfterRollback) {
    add_live("/index.html", "<live>");
    activate();
    ASSERT_EQ(assets_.get("/index.html"), "<live>");
    slot_->set(std::nullopt);
    EXPECT_EQ(assets_.get("/index.html"), "<embedded>");
    EXPECT_EQ(assets_.get("/only-embedded.js"), "e();");
}

TEST_F(LiveAssetsTest, ListingPolicyHashesAndSetupAlwaysComeFromEmbeddedFiles) {
    add_live("/index.html", "<live>");
    add_live("/live-only.js", "l();");
    activate();

    std::vector<std::pair<std::string, std::string>> listed;
    // The visitor receives views, so each pair is copied into strings before it is kept beyond the
    // call.
    assets_.iterate([&](std::string_view key, std::string_view bytes) { listed.emplace_back(key, bytes); });
    EXPECT_THAT(listed, UnorderedElementsAre(Pair("/index.html", "<embedded>"), Pair("/only-embedded.js", "e();")));

    const auto hashes = assets_.csp_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1U);
    EXPECT_EQ(hashes[0].source, "'sha256-embedded/index.html'");

    assets_.setup();
    EXPECT_EQ(embedded_->setups, 1);
}

TEST_F(LiveAssetsTest, ConcurrentReadersSeeLiveOrEmbeddedBytesWhileSlotChanges) {
    add_live("/index.html", "<live>");
    constexpr int reader_count = 8;
    constexpr int reads_each = 2000;
    std::atomic<int> finished{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < reader_count; ++i) {
        readers.emplace_back([&] {
            for (int n = 0; n < reads_each; ++n) {
                const auto bytes = assets_.get("/index.html");
                // An empty optional differs from both texts, so a moment in which neither source
                // answers is counted as well.
                if (bytes != "<live>" && bytes != "<embedded>") {
                    ++unexpected;
                }
            }
            // Raised after a reader's last read; the loop below keeps changing the slot until all
            // eight have got here.
            ++finished;
        });
    }
    // The readers' work is bounded, so a writer kept waiting by a stream of readers still ends.
    for (int i = 0; finished.load() < reader_count; ++i) {
        // Even rounds set the live build and odd ones empty the slot, so readers meet both
        // switches many times.
        slot_->set(i % 2 == 0 ? std::optional(ui_) : std::nullopt);
    }
    for (auto& reader : readers) {
        // Destroying a std::thread that was not joined ends the program, and the count is final
        // only once the readers are done.
        reader.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
}

TEST(NoAssets, HasNoFiles) {
    const live_assets::NoAssets none;
    EXPECT_EQ(none.get("/index.html"), std::nullopt);
    EXPECT_TRUE(none.csp_hashes("/index.html").empty());
    int visited = 0;
    none.iterate([&](std::string_view, std::string_view) { ++visited; });
    EXPECT_EQ(visited, 0);
}

TEST(LiveAssetsWithoutParts, ServesNothingRatherThanCrashing) {
    const LiveAssets assets(nullptr, nullptr);
    EXPECT_EQ(assets.get("/index.html"), std::nullopt);
    // Built with a null slot, the object must still offer one, so callers can use slot() without a
    // check.
    EXPECT_TRUE(assets.slot() != nullptr);
}

}  // namespace
