/*
 * Runs prune() and the tree checks empty_dir_tree and managed_build_tree against files written to
 * a temporary directory. The fixture's tests install signed builds, save a state that says what is
 * still needed, prune, and then look at what is left on disk. A build is expected to go only if
 * the state does not hold on to it and its folder shows no sign of doubt, such as an unlisted
 * file, a link or a manifest that does not verify. The order matters: the state must be saved
 * after the root is cleared and before prune() runs.
 */
#include "live/prune.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/live_state.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace live_update {
namespace {

namespace fs = std::filesystem;
using support::MinisignKeyPair;

// The same map supplies the digests in the manifest and the files on disk, so an installed build
// matches its own manifest. The cases below name ui/index.html and ui/assets/app.js directly, so
// renaming a path here means changing them too.
const std::map<std::string, std::string> build_files = {
    {"bin/sidecar", "#!/bin/sh\n"},
    {"runtime/lib/core.js", "core"},
    {"ui/assets/app.js", "app"},
    {"ui/index.html", "<html>"},
};

// The live root is a subfolder of the temporary directory, which leaves room beside it for link
// targets and moved folders that pruning must not touch.
class Prune : public testing::Test {
protected:
    LivePayload payload(const std::string& build, std::uint64_t seq) const {
        auto p = support::sample_live_payload(build, seq);
        support::set_file_digests(p, build_files);
        return p;
    }

    // An installed build with the given sequence, exactly as the installer leaves it.
    fs::path install(const std::string& build, std::uint64_t seq) const {
        return support::write_signed_build(root(), key_, payload(build, seq), build_files);
    }

    // ASSERT_TRUE returns from this helper only: a failed save marks the test as failed, but the
    // calling test carries on.
    void save(LiveState state) const { ASSERT_TRUE(state.save(root()).has_value()); }

    // The entries left in the live root, state.json aside.
    std::set<std::string> left() const {
        // Directory order is unspecified, so the names go into a set that compares directly with
        // the expected one. Files and links are listed as well as folders. The root must exist,
        // because directory_iterator throws otherwise.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root())) {
            if (entry.path().filename() != "state.json") names.insert(entry.path().filename().string());
        }
        return names;
    }

    void run() const { prune(root(), key_.public_key_base64()); }
    fs::path root() const { return dir_.path() / "live"; }

    support::TempDir dir_;
    // A fixed seed gives the same key pair on each run; run() passes its public half, so builds
    // made by install() verify.
    const MinisignKeyPair key_ = MinisignKeyPair::from_seed(11);
};

TEST_F(Prune, KeepsWhatTheStateStillNeeds) {
    struct Case {
        std::string name;
        LiveState state;
        std::set<std::string> kept;
    };
    const auto builds = [](std::optional<std::string> current, std::optional<std::string> pending,
                           std::optional<std::string> trying, std::vector<std::string> confirmed) {
        LiveState s;
        s.current = std::move(current);
        s.pending = std::move(pending);
        s.trying = std::move(trying);
        s.confirmed = std::move(confirmed);
        // Builds are installed with sequence 3, below this 10, so in these rows the sequence is
        // never what keeps a build.
        s.max_seq = 10;
        return s;
    };
    const std::set<std::string> all = {"b1", "b2", "b3", "b4"};
    // While a build is on trial, or the current one is not in the confirmed list, all four stay.
    // Otherwise current, pending and one other confirmed build stay: with current b2, pending b4
    // and confirmed b1, b2, only b3 goes. With no current build, confirmed b1, b3 keeps just b3,
    // the later entry; equal sequences cannot decide that. The last row leaves max_seq at its
    // default, and nothing goes although nothing is named.
    const std::vector<Case> cases = {
        {"a build on trial", builds("b2", {}, "b2", {"b1"}), all},
        {"a build on trial beside a confirmed current one", builds("b1", {}, "b3", {"b1"}), all},
        {"a current build not yet confirmed", builds("b2", {}, {}, {"b1"}), all},
        {"a current build and nothing confirmed", builds("b2", {}, {}, {}), all},
        {"current and the confirmed one before it", builds("b2", {}, {}, {"b1", "b2"}), {"b1", "b2"}},
        {"current, pending and the newest other confirmed", builds("b2", "b4", {}, {"b1", "b2"}), {"b1", "b2", "b4"}},
        {"only a pending build", builds({}, "b3", {}, {}), {"b3"}},
        {"no current: the newest confirmed", builds({}, {}, {}, {"b1", "b3"}), {"b3"}},
        {"nothing recorded", builds({}, {}, {}, {}), {}},
        {"no builds installed by the record (sequence 0)", LiveState{}, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::remove_tree(root());
        for (const auto& build : all) install(build, 3);
        save(c.state);
        run();
        EXPECT_EQ(left(), c.kept);
    }
}

// One candidate build that nothing retains; each row gives it a reason for doubt (or none).
TEST_F(Prune, RemovesOnlyUntouchedSignedTrees) {
    const auto write = [](const fs::path& file, std::string_view content) {
        fs::create_directories(file.parent_path());
        // Opening for output truncates, so writing to an existing manifest.json replaces it whole.
        std::ofstream(file, std::ios::binary) << content;
    };
    const auto other_key = MinisignKeyPair::from_seed(12);
    struct Case {
        std::string name;
        // Called with the build's folder after installation and before pruning.
        std::function<void(const fs::path& build)> change;
        bool removed;
        fs::path must_survive{};  // outside the live root, reached only through a link
    };
    // Missing listed files and empty folders do not block removal, since neither leaves unknown
    // content behind. Anything unlisted, linked or unverifiable keeps the whole build.
    const std::vector<Case> cases = {
        {"untouched", [](const fs::path&) {}, true},
        {"a listed file missing", [](const fs::path& b) { fs::remove(b / "ui/assets/app.js"); }, true},
        {"extra empty folders", [](const fs::path& b) { fs::create_directories(b / "cache/a/b"); fs::create_directories(b / "ui/empty"); }, true},
        {"an extra file at the top", [&](const fs::path& b) { write(b / "LICENSE", "x"); }, false},
        {"an extra file beside listed ones", [&](const fs::path& b) { write(b / "ui/extra.js", "x"); }, false},
        {"a file inside an extra folder", [&](const fs::path& b) { write(b / "cache/a/b/f", "x"); }, false},
        {"a nested manifest.json", [&](const fs::path& b) { write(b / "ui/manifest.json", "{}"); }, false},
        {"a link to a folder outside",
         [&](const fs::path& b) {
             write(dir_.path() / "outside/keep", "x");
             fs::create_directory_symlink(dir_.path() / "outside", b / "ui/outside");
         },
         false, dir_.path() / "outside/keep"},
        {"a listed file replaced by a link",
         [&](const fs::path& b) {
             // The target has the same content as the listed file, so the link itself is the only
             // thing that differs.
             write(dir_.path() / "outside/index.html", "<html>");
             fs::remove(b / "ui/index.html");
             fs::create_symlink(dir_.path() / "outside/index.html", b / "ui/index.html");
         },
         false, dir_.path() / "outside/index.html"},
        {"a listed folder replaced by a link",
         [&](const fs::path& b) {
             // Seen through the link, each listed file is still in place, so a check that followed
             // links would accept this tree and deletion could reach the moved folder.
             fs::rename(b / "ui", dir_.path() / "ui-moved");
             fs::create_directory_symlink(dir_.path() / "ui-moved", b / "ui");
         },
         false, dir_.path() / "ui-moved/index.html"},
        {"a named pipe", [](const fs::path& b) { ASSERT_EQ(::mkfifo((b / "ui/pipe").c_str(), 0600), 0); }, false},
        {"no manifest", [](const fs::path& b) { fs::remove(b / "manifest.json"); }, false},
        {"the manifest as a link to a genuine one",
         [&](const fs::path& b) {
             fs::rename(b / "manifest.json", dir_.path() / "manifest-moved.json");
             fs::create_symlink(dir_.path() / "manifest-moved.json", b / "manifest.json");
         },
         false},
        {"a manifest signed by another key",
         [&](const fs::path& b) {
             // The parent of b is the live root, so this writes to the same b1 folder with the
             // same payload; the empty map adds no files, and the signing key is what changes.
             support::write_signed_build(b.parent_path(), other_key, payload("b1", 3), {});
         },
         false},
        {"a manifest naming another build",
         [&](const fs::path& b) {
             // The signature is valid here, but the manifest says b2 while the folder is b1.
             write(b / "manifest.json", signed_manifest_file_text(support::sign_live_manifest(key_, payload("b2", 3))));
         },
         false},
        {"a sequence above the recorded highest",
         [&](const fs::path& b) {
             // One above the recorded 10, though correctly signed and named.
             write(b / "manifest.json", signed_manifest_file_text(support::sign_live_manifest(key_, payload("b1", 11))));
         },
         false},
        {"a manifest that is not JSON", [&](const fs::path& b) { write(b / "manifest.json", "{"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::remove_tree(root());
        // These two lie beside the root, so clearing the root does not remove what an earlier row
        // left in them.
        support::remove_tree(dir_.path() / "ui-moved");
        support::remove_tree(dir_.path() / "outside");
        const fs::path build = install("b1", 3);
        c.change(build);
        // The state names no build and its 10 is above sequence 3, so the row's change alone
        // decides the outcome.
        LiveState state;
        state.max_seq = 10;
        save(state);
        run();
        // symlink_status looks at the entry itself without following a link. Removed means the
        // folder is gone, not merely its listed files.
        EXPECT_EQ(!fs::exists(fs::symlink_status(build)), c.removed);
        if (!c.must_survive.empty()) {
            EXPECT_TRUE(fs::exists(c.must_survive));
        }
    }
}

TEST_F(Prune, ManifestSizeLimit) {
    // Tests both sides of the boundary: a manifest of exactly the limit still lets the build go,
    // and one byte more keeps it.
    for (const std::uintmax_t size : {max_prunable_manifest_bytes, max_prunable_manifest_bytes + 1}) {
        SCOPED_TRACE(size);
        support::remove_tree(root());
        const fs::path build = install("b1", 3);
        // Trailing white space keeps the manifest genuine; only its size changes.
        std::string text = signed_manifest_file_text(support::sign_live_manifest(key_, payload("b1", 3)));
        // This pads only while the manifest text is shorter than the limit; a longer text would be
        // cut and no longer parse.
        text.resize(static_cast<std::size_t>(size), ' ');
        std::ofstream(build / "manifest.json", std::ios::binary | std::ios::trunc) << text;
        LiveState state;
        state.max_seq = 10;
        save(state);
        run();
        EXPECT_EQ(fs::exists(build), size > max_prunable_manifest_bytes);
    }
}

TEST_F(Prune, NeverLooksAtOtherEntries) {
    const fs::path elsewhere = dir_.path() / "elsewhere";
    support::write_signed_build(elsewhere, key_, payload("b5", 3), build_files);
    install("b1", 3);
    fs::rename(root() / "b1", root() / ".b1");                        // not a build id
    support::write_signed_build(root(), key_, payload("b2", 3), build_files);
    fs::rename(root() / "b2", root() / "b2.tmp");                     // a staging folder
    std::ofstream(root() / "b3.download") << "partial";               // a download
    // The link's name and the build it leads to agree, and the manifest is genuine, so only being
    // a link sets this entry apart.
    fs::create_directory_symlink(elsewhere / "b5", root() / "b5");    // a link to a genuine build
    LiveState state;
    state.max_seq = 10;
    save(state);

    run();
    EXPECT_EQ(left(), (std::set<std::string>{".b1", "b2.tmp", "b3.download", "b5"}));
    EXPECT_TRUE(fs::exists(elsewhere / "b5" / "ui/index.html"));
}

TEST_F(Prune, ARootThatIsALinkIsLeftAlone) {
    install("b1", 3);
    LiveState state;
    state.max_seq = 10;
    save(state);
    const fs::path link = dir_.path() / "live-link";
    // The link leads to a root with a valid state and a removable b1, so b1 survives only if
    // prune() refuses the link itself.
    fs::create_directory_symlink(root(), link);
    prune(link, key_.public_key_base64());
    EXPECT_TRUE(fs::exists(root() / "b1"));

    prune(dir_.path() / "missing", key_.public_key_base64());  // no root: nothing to do
    prune(root(), "not a key");                                 // no key: nothing verifies
    EXPECT_TRUE(fs::exists(root() / "b1"));
}

TEST(PruneTrees, EmptyDirTree) {
    support::TempDir dir;
    const auto make = [&](const std::string& name, const std::function<void(const fs::path&)>& fill) {
        const fs::path path = dir / name;
        fs::create_directories(path);
        fill(path);
        return path;
    };
    EXPECT_TRUE(empty_dir_tree(make("empty", [](auto&) {})));
    EXPECT_TRUE(empty_dir_tree(make("nested", [](const fs::path& p) { fs::create_directories(p / "a/b/c"); fs::create_directories(p / "d"); })));
    // A file of zero bytes still counts as content.
    EXPECT_FALSE(empty_dir_tree(make("file", [](const fs::path& p) { fs::create_directories(p / "a"); std::ofstream(p / "a/f") << ""; })));
    // The link's target is an empty folder, created by the first check above, yet the link alone
    // makes the tree count as not empty.
    EXPECT_FALSE(empty_dir_tree(make("link", [&](const fs::path& p) { fs::create_directory_symlink(dir / "empty", p / "l"); })));
    EXPECT_FALSE(empty_dir_tree(dir / "missing"));
    fs::create_directory_symlink(dir / "empty", dir / "linked");
    EXPECT_FALSE(empty_dir_tree(dir / "linked"));

    // Deeper than any build needs: kept rather than examined without end.
    fs::path deep = dir / "deep";
    // The loop adds max_pruned_tree_depth + 2 levels below "deep"; a limit of 3 would give i from
    // 0 to 4, so five. All are empty folders, so depth is the only reason for the false result.
    for (int i = 0; i <= max_pruned_tree_depth + 1; ++i) deep /= "d";
    fs::create_directories(deep);
    EXPECT_FALSE(empty_dir_tree(dir / "deep"));
}

TEST(PruneTrees, ManagedTreeBelowTheTop) {
    support::TempDir dir;
    auto p = support::sample_live_payload("b1", 1);
    support::set_file_digests(p, build_files);
    const fs::path base = support::write_signed_build(dir.path(), MinisignKeyPair::from_seed(13), p, build_files);
    EXPECT_TRUE(managed_build_tree(base, base, p));
    EXPECT_TRUE(managed_build_tree(base, base / "ui", p));
    EXPECT_TRUE(managed_build_tree(base, base / "ui" / "assets", p));
    // The name is that of the build's own manifest, but below the top it is just an unlisted file.
    std::ofstream(base / "ui/assets/manifest.json") << "";
    // The stray file is one level further down, in assets, so the check has to descend to find it;
    // the sibling runtime folder still passes.
    EXPECT_FALSE(managed_build_tree(base, base / "ui", p));
    EXPECT_TRUE(managed_build_tree(base, base / "runtime", p));
    EXPECT_FALSE(managed_build_tree(base, dir.path(), p));  // outside the build directory
}

}  // namespace
}  // namespace live_update
