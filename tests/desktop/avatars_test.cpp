/*
 * Tests how desktop avatars are found, listed, chosen and delivered to the page. Each folder under
 * the avatars root may hold a manifest and a sprite sheet; read_custom_avatars keeps the valid
 * ones, list_avatars merges them with the built-in "mom", and get_selected_avatar joins that list
 * with the preference stored in selected.json. set_selected_avatar goes the other way: it checks
 * the id, saves the file, then sends an event to the overlay window. Bad folders and unreadable
 * preferences raise no error; they are skipped or replaced by defaults.
 */
#include "desktop/avatars.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using desktop::AvatarOption;

// A sprite sheet's bytes; their content is the page's business, never read here.
const std::string kSprite = "RIFF-sprite-bytes";

// Pastes its arguments into the JSON without escaping, so they must not contain quotes or
// backslashes. extra goes in after the last value and has to bring its own leading comma, as in ,
// "author": "someone".
std::string manifest(const std::string& id, const std::string& name, const std::string& sprite = "sheet.webp",
                     const std::string& extra = "") {
    return R"({"id": ")" + id + R"(", "displayName": ")" + name + R"(", "description": "about )" + id +
           R"(", "spriteVersionNumber": 2, "spritesheetPath": ")" + sprite + "\"" + extra + "}";
}

// A folder under the avatars root with a manifest under `name` and a sprite sheet.
void add_avatar(const support::TempDir& root, const std::string& folder, const std::string& text,
                const std::string& name = "avatar.json", const std::string& sprite = "sheet.webp") {
    root.write(fs::path(folder) / name, text);
    // The name used here has to match the spritesheetPath in the manifest, or the avatar is
    // refused. Both default to "sheet.webp".
    root.write(fs::path(folder) / sprite, kSprite);
}

std::vector<std::string> ids(const std::vector<AvatarOption>& options) {
    std::vector<std::string> result;
    for (const auto& option : options) {
        result.push_back(option.id);
    }
    return result;
}

std::vector<std::string> custom_ids(const fs::path& root) {
    std::vector<std::string> result;
    for (const auto& avatar : desktop::read_custom_avatars(root)) {
        result.push_back(avatar.manifest.id);
    }
    return result;
}

// Stands in for the real event channel and stores what is sent. A broadcast is filed under the
// window "*", so a test that expects a named window fails if the code broadcasts instead.
class RecordingEmitter : public shell::EventEmitter {
public:
    struct Sent {
        std::string window;
        std::string event;
        nlohmann::json payload;
    };
    std::vector<Sent> sent;

    void emit(std::string event, nlohmann::ordered_json payload) override {
        sent.push_back({"*", std::move(event), std::move(payload)});
    }
    base::Status emit_to(std::string window, std::string event, nlohmann::ordered_json payload) override {
        sent.push_back({std::move(window), std::move(event), std::move(payload)});
        return {};
    }
};

TEST(Avatars, WithoutAFolderOnlyTheBuiltInAvatarIsOfferedAndChosenDisabled) {
    support::TempDir home;
    const fs::path root = desktop::avatars_root(home.path());
    EXPECT_EQ(root, home.path() / "avatars");

    const auto options = desktop::list_avatars(root);
    ASSERT_EQ(options.size(), 1u);
    // Comparing the dumped text also pins the order of the keys. The list carries neither sprite
    // URL nor enabled flag; those come only with the selected avatar.
    EXPECT_EQ(desktop::to_json(options).dump(),
              R"([{"id":"mom","displayName":"Mom","description":"A serene celestial oracle desktop companion."}])");
    EXPECT_EQ(desktop::avatar_preference(root), (desktop::SelectedAvatarPreference{.id = "mom", .enabled = false}));
    EXPECT_EQ(desktop::to_json(desktop::get_selected_avatar(root)).dump(),
              R"({"id":"mom","displayName":"Mom","description":"A serene celestial oracle desktop companion.",)"
              R"("spriteUrl":"/avatars/mom/spritesheet.webp","enabled":false})");
    // Reading never creates the folder.
    EXPECT_FALSE(fs::exists(root));
}

TEST(Avatars, ManifestRules) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The two keys that the version cases share, leaving each case to differ in the part it names.
    const std::string tail = R"("description": "d", "spritesheetPath": "sheet.webp")";
    // The version has to be written as the integer 2. 2.0 and 2e0 have the same value but are
    // floating-point numbers in JSON, and 258 is 256 + 2, which would turn into 2 if it were cut
    // down to eight bits. Names made only of white space are refused, Unicode spaces included, yet
    // an accepted id is not trimmed. A repeated key is an error, although many JSON readers would
    // quietly keep one of the two.
    const std::vector<Case> cases = {
        {"a valid manifest", manifest("a", "A"), true},
        {"an empty description", R"({"id": "a", "displayName": "A", "description": "", "spriteVersionNumber": 2, "spritesheetPath": "sheet.webp"})", true},
        {"an extra key", manifest("a", "A", "sheet.webp", R"(, "author": "someone")"), true},
        {"an id with inner spaces kept", manifest(" a ", "A"), true},
        {"version 1", R"({"id": "a", "displayName": "A", "spriteVersionNumber": 1, )" + tail + "}", false},
        {"version 3", R"({"id": "a", "displayName": "A", "spriteVersionNumber": 3, )" + tail + "}", false},
        {"version 2.0", R"({"id": "a", "displayName": "A", "spriteVersionNumber": 2.0, )" + tail + "}", false},
        {"version 2e0", R"({"id": "a", "displayName": "A", "spriteVersionNumber": 2e0, )" + tail + "}", false},
        {"version 258", R"({"id": "a", "displayName": "A", "spriteVersionNumber": 258, )" + tail + "}", false},
        {"version as text", R"({"id": "a", "displayName": "A", "spriteVersionNumber": "2", )" + tail + "}", false},
        {"an id of spaces", manifest("  \t", "A"), false},
        {"a display name of Unicode spaces", manifest("a", "\u3000\u00a0"), false},
        {"no description", R"({"id": "a", "displayName": "A", "spriteVersionNumber": 2, "spritesheetPath": "sheet.webp"})", false},
        {"a key twice", R"({"id": "a", "id": "b", "displayName": "A", "spriteVersionNumber": 2, )" + tail + "}", false},
        {"an id of the wrong type", R"({"id": 7, "displayName": "A", "spriteVersionNumber": 2, )" + tail + "}", false},
        {"text after the object", manifest("a", "A") + " {}", false},
        {"not an object", R"(["a"])", false},
    };
    for (const auto& c : cases) {
        // A fresh root for each case, so the count can only be 0 or 1.
        support::TempDir root;
        add_avatar(root, "folder", c.text);
        EXPECT_EQ(custom_ids(root.path()).size(), c.accepted ? 1u : 0u) << c.what;
    }
    // The column is that of the last character of the number: 55 characters come before 2.0, which
    // fills columns 56 to 58.
    EXPECT_EQ(desktop::parse_manifest(R"({"id": "a", "displayName": "A", "spriteVersionNumber": 2.0, )" + tail + "}")
                  .error(),
              "invalid type: floating point `2.0`, expected u8 at line 1 column 58");
}

TEST(Avatars, TheSecondManifestNameServesOnlyFoldersWithoutTheFirst) {
    support::TempDir root;
    add_avatar(root, "only-pet", manifest("pet", "Pet"), "pet.json");
    // This avatar.json exists but lacks required keys. The valid pet.json beside it must not step
    // in, so the whole folder is missing from the result.
    add_avatar(root, "broken-first", R"({"id": "broken"})", "avatar.json");
    root.write("broken-first/pet.json", manifest("fallback", "Fallback"));
    add_avatar(root, "both", manifest("first", "First"), "avatar.json");
    root.write("both/pet.json", manifest("second", "Second"));
    // The order counts here as well: the display name "First" sorts before "Pet".
    EXPECT_EQ(custom_ids(root.path()), (std::vector<std::string>{"first", "pet"}));
}

TEST(Avatars, SpriteSheetsMustStayInsideTheirFolder) {
    support::TempDir root;
    const fs::path outside = root.write("outside.webp", kSprite);
    // Writes only the manifest, with the folder's name as id and display name, and returns the
    // folder so that the calls below can put a link or a directory where the sheet should be.
    const auto folder = [&](const std::string& name, const std::string& sprite_path) {
        root.write(fs::path(name) / "avatar.json", manifest(name, name, sprite_path));
        return root / name;
    };
    root.write("sub/sheet.webp", kSprite);
    // As plain text this path would reduce to sheet.webp, but the folder "nested" does not exist,
    // so it cannot be resolved on disk and "sub" is refused.
    folder("sub", "./nested/../sheet.webp");
    root.write("climb/sheet.webp", kSprite);
    folder("climb", "../outside.webp");
    folder("absolute-out", outside.string());
    const fs::path inside = root.write("absolute-in/sheet.webp", kSprite);
    // An absolute path is fine as long as it leads back into the avatar's own folder.
    folder("absolute-in", inside.string());
    fs::create_symlink(outside, folder("link-out", "sheet.webp") / "sheet.webp");
    root.write("link-in/real.webp", kSprite);
    // A relative link is resolved from the folder that holds it, so this one ends at
    // link-in/real.webp, still inside.
    fs::create_symlink("real.webp", folder("link-in", "sheet.webp") / "sheet.webp");
    folder("missing", "none.webp");
    // Here the sheet's name belongs to a directory, which is not a usable sprite.
    fs::create_directories(folder("a-folder", "sheet.webp") / "sheet.webp");
    // A folder named like the avatar's, beside it, is not inside it.
    root.write("prefix-sibling/sheet.webp", kSprite);
    folder("prefix", "../prefix-sibling/sheet.webp");
    // A link to an avatar folder is not an avatar folder.
    fs::create_directory_symlink(root / "link-in", root / "folder-link");

    auto accepted = custom_ids(root.path());
    std::ranges::sort(accepted);
    // Were folder-link followed, "link-in" would appear twice, since both paths lead to the same
    // manifest.
    EXPECT_EQ(accepted, (std::vector<std::string>{"absolute-in", "link-in"}));
    for (const auto& avatar : desktop::read_custom_avatars(root.path())) {
        EXPECT_TRUE(avatar.sprite_path.is_absolute());
        EXPECT_EQ(avatar.sprite_path, fs::canonical(avatar.sprite_path)) << "resolved, links and all";
    }
}

TEST(Avatars, OversizeAndIrregularFilesAreRefusedWithoutReadingThem) {
    support::TempDir root;
    // A manifest over the limit: padded with white space, valid JSON all the same.
    add_avatar(root, "huge-manifest", manifest("huge-manifest", "H") + std::string(desktop::kManifestReadLimit, ' '));
    // The manifest itself is 140 characters long, so with the limit less 200 spaces the file ends
    // 60 bytes under the limit.
    add_avatar(root, "fits-manifest",
               manifest("fits-manifest", "F") + std::string(desktop::kManifestReadLimit - 200, ' '));
    // A sprite sheet over its limit, made sparse so the test writes nothing.
    root.write("huge-sprite/avatar.json", manifest("huge-sprite", "S"));
    root.write("huge-sprite/sheet.webp", "");
    // One byte over the limit, the smallest size that has to be refused.
    fs::resize_file(root / "huge-sprite/sheet.webp", desktop::kSpriteReadLimit + 1);
    // Pipes where files are expected: a reader that opened them would wait for ever.
    root.write("pipe-sprite/avatar.json", manifest("pipe-sprite", "P"));
    support::make_named_pipe(root / "pipe-sprite/sheet.webp");
    // The same trap for the manifest: whether avatar.json is a regular file has to be settled
    // before it is opened.
    support::make_named_pipe(root / "pipe-manifest/avatar.json");
    root.write("pipe-manifest/pet.json", manifest("pipe-manifest", "M"));
    root.write("pipe-manifest/sheet.webp", kSprite);

    const auto accepted = support::returns_despite_pipe(root / "pipe-sprite/sheet.webp",
                                                        [&] { return custom_ids(root.path()); });
    // The pipe is no "avatar.json", so the folder's "pet.json" serves.
    EXPECT_EQ(accepted, (std::vector<std::string>{"fits-manifest", "pipe-manifest"}));

    // Chosen, a sprite that grew past the limit since gives the built-in avatar.
    root.write("selected.json", R"({"id": "grown"})");
    add_avatar(root, "grown", manifest("grown", "G"));
    // Shows that the avatar was usable and selected before the sheet grows; otherwise the fallback
    // below would prove nothing.
    ASSERT_EQ(desktop::get_selected_avatar(root.path()).id, "grown");
    fs::resize_file(root / "grown/sheet.webp", desktop::kSpriteReadLimit + 1);
    const auto selected = desktop::get_selected_avatar(root.path());
    EXPECT_EQ(selected.id, "mom");
    EXPECT_EQ(selected.sprite_url, "/avatars/mom/spritesheet.webp");
    // The built-in avatar replaces only the picture and the text. The flag still comes from
    // selected.json, which has no "enabled" key and therefore means true.
    EXPECT_TRUE(selected.enabled);

    // A pipe as the selection file reads as the default, at once.
    fs::remove(root / "selected.json");
    support::make_named_pipe(root / "selected.json");
    EXPECT_EQ(support::returns_despite_pipe(root / "selected.json", [&] { return desktop::avatar_preference(root.path()); }),
              desktop::SelectedAvatarPreference{});
}

TEST(Avatars, TheCatalogueSortsByNameBytesKeepsTiesInListingOrderAndLetsCustomIdsReplaceRows) {
    support::TempDir root;
    add_avatar(root, "b", manifest("beta", "beta"));
    // Bytes decide, not the alphabet: "A" is 0x41 and "a" is 0x61, so "Alpha" comes before
    // "alpha", and both before "beta".
    add_avatar(root, "a1", manifest("alpha-lower", "alpha"));
    add_avatar(root, "a2", manifest("alpha-upper", "Alpha"));
    for (const char* folder : {"t1", "t2", "t3", "t4"}) {
        add_avatar(root, folder, manifest(std::string("tie-") + folder, "tie"));
    }
    // Ties keep the order in which the folder listing gives the folders.
    std::vector<std::string> listing_order;
    // The order of a directory listing is unspecified, so it is read here instead of being assumed
    // to be t1 to t4. The folders of the other avatars start with "a" or "b" and are filtered out.
    for (const auto& entry : fs::directory_iterator(root.path())) {
        if (entry.path().filename().string().starts_with("t")) {
            listing_order.push_back("tie-" + entry.path().filename().string());
        }
    }
    // "mom" stays in front whatever the names are; only the custom avatars are sorted.
    std::vector<std::string> expected{"mom", "alpha-upper", "alpha-lower", "beta"};
    expected.insert(expected.end(), listing_order.begin(), listing_order.end());
    EXPECT_EQ(ids(desktop::list_avatars(root.path())), expected);

    // A custom "mom" takes over the first row; two customs with one id show the later one (by
    // name) at the earlier one's place.
    support::TempDir second;
    add_avatar(second, "own-mom", manifest("mom", "Zed"));
    add_avatar(second, "x1", manifest("twin", "B twin"));
    add_avatar(second, "x2", manifest("twin", "A twin"));
    add_avatar(second, "c", manifest("c", "C"));
    const auto options = desktop::list_avatars(second.path());
    // The customs arrive by name: "A twin", "B twin", "C", "Zed". "A twin" opens row 1, "B twin"
    // has the same id and overwrites it, "C" opens row 2, and "Zed" has the id "mom" and
    // overwrites row 0.
    EXPECT_EQ(ids(options), (std::vector<std::string>{"mom", "twin", "c"}));
    EXPECT_EQ(options[0].display_name, "Zed");
    EXPECT_EQ(options[0].description, "about mom");
    EXPECT_EQ(options[1].display_name, "B twin");

    second.write("selected.json", R"({"id": "mom", "enabled": false})");
    const auto selected = desktop::get_selected_avatar(second.path());
    EXPECT_EQ(selected.display_name, "Zed");
    // The id is "mom", but the sheet is the custom one, so it arrives as a data URL and not as the
    // built-in path.
    EXPECT_EQ(selected.sprite_url, "data:image/webp;base64," + base::base64::encode(kSprite));
    EXPECT_FALSE(selected.enabled);
}

TEST(Avatars, ACustomSpriteComesAsADataUrlWhoseTypeOnlyALowerCasePngExtensionMakesPng) {
    // Only the file name decides, as the sprite bytes here are no image at all. The comparison is
    // case-sensitive, and std::filesystem treats ".png" as a name without an extension. In
    // "sheet.png.gif" only the last extension counts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sheet.png", "image/png"}, {"sheet.PNG", "image/webp"}, {"sheet.webp", "image/webp"},
        {"sheet", "image/webp"},    {".png", "image/webp"},      {"sheet.png.gif", "image/webp"},
    };
    for (const auto& [file, type] : cases) {
        EXPECT_EQ(desktop::sprite_media_type(file), type) << file;
        support::TempDir root;
        add_avatar(root, "own", manifest("own", "Own", file), "avatar.json", file);
        root.write("selected.json", R"({"id": "own"})");
        const auto selected = desktop::get_selected_avatar(root.path());
        EXPECT_EQ(selected.sprite_url, "data:" + type + ";base64," + base::base64::encode(kSprite)) << file;
        EXPECT_EQ(selected.id, "own");
        EXPECT_TRUE(selected.enabled) << "a file without the key means enabled";
    }
}

TEST(Avatars, TheSelectionFileReadsStrictlyWithItsOwnDefaults) {
    const std::vector<std::pair<std::string, desktop::SelectedAvatarPreference>> cases = {
        {R"({"id": "x"})", {.id = "x", .enabled = true}},
        {R"({"id": "x", "enabled": false, "other": 1})", {.id = "x", .enabled = false}},
        {R"({"id": "x", "enabled": "no"})", {}},
        {R"({"id": "x", "id": "y"})", {}},
        {R"({"enabled": true})", {}},
        {R"({"id": "x"} trailing)", {}},
        {"", {}},
    };
    // One fault discards the whole file: with "enabled" given as "no", the valid id "x" is dropped
    // too. A missing "enabled" is no fault and reads as true, while a missing "id" is one.
    for (const auto& [text, expected] : cases) {
        support::TempDir root;
        root.write("selected.json", text);
        EXPECT_EQ(desktop::avatar_preference(root.path()), expected) << text;
    }
}

TEST(Avatars, ChoosingWritesTheFileAtomicallyKeepsTheFlagAndTellsOnlyTheOverlay) {
    support::TempDir home;
    const fs::path root = home / "avatars";
    RecordingEmitter events;

    // Unknown: nothing written, no event.
    EXPECT_EQ(desktop::set_selected_avatar(root, "Mom", &events).error(), "unknown avatar: Mom");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(events.sent.empty());

    // No file: the flag is written as false; the folder is made.
    ASSERT_TRUE(desktop::set_selected_avatar(root, "mom", &events));
    // The exact text matters: id first, two spaces of indentation and a newline at the end.
    EXPECT_EQ(home.read("avatars/selected.json"), "{\n  \"id\": \"mom\",\n  \"enabled\": false\n}\n");
    ASSERT_EQ(events.sent.size(), 1u);
    EXPECT_EQ(events.sent[0].window, "avatar-overlay");
    EXPECT_EQ(events.sent[0].event, "avatar-changed");
    // The event carries no data; it only signals the change, and the overlay has to fetch the new
    // avatar itself.
    EXPECT_TRUE(events.sent[0].payload.is_null());

    // A file without the key: enabled stays true, now written out. The file is replaced, not
    // rewritten in place, and no temporary file is left.
    add_avatar(home, "avatars/own", manifest("own", "Own"));
    home.write("avatars/selected.json", R"({"id": "mom"})");
    struct stat before{};
    ASSERT_EQ(::stat((root / "selected.json").c_str(), &before), 0);
    // The emitter may be null: the choice is saved and no event is sent.
    ASSERT_TRUE(desktop::set_selected_avatar(root, "own", nullptr));
    EXPECT_EQ(home.read("avatars/selected.json"), "{\n  \"id\": \"own\",\n  \"enabled\": true\n}\n");
    struct stat after{};
    ASSERT_EQ(::stat((root / "selected.json").c_str(), &after), 0);
    // Writing in place would keep the inode. With a temporary file renamed over the old one, both
    // exist side by side until the rename, so their inode numbers cannot be equal.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_FALSE(fs::exists(root / "selected.json.tmp"));

    // The chosen folder goes: the built-in avatar answers, the file keeps the id.
    fs::remove_all(root / "own");
    EXPECT_EQ(ids(desktop::list_avatars(root)), (std::vector<std::string>{"mom"}));
    EXPECT_EQ(desktop::get_selected_avatar(root).sprite_url, "/avatars/mom/spritesheet.webp");
    // Falling back does not rewrite the preference, so the choice takes effect again if the folder
    // returns.
    EXPECT_EQ(desktop::avatar_preference(root).id, "own");
}

TEST(Avatars, WritingFailuresAreWordedAndLeaveNoEvent) {
    support::TempDir home;
    RecordingEmitter events;
    home.write("blocked", "a file where the folder would be");
    // A regular file stands where a parent folder is needed, so creating the directory fails with
    // error 20, ENOTDIR.
    EXPECT_EQ(desktop::write_avatar_preference(home / "blocked" / "avatars", {}).error(),
              "failed creating avatar directory: Not a directory (os error 20)");
    // A directory holding the name selected.json cannot be replaced by a file. Reading the
    // preference beforehand raises no error; only the save fails, with error 21, EISDIR.
    fs::create_directories(home / "avatars" / "selected.json");
    EXPECT_EQ(desktop::set_selected_avatar(home / "avatars", "mom", &events).error(),
              "failed saving avatar preference: Is a directory (os error 21)");
    // The event is sent only after a successful save, so the overlay is not told of a choice that
    // was never stored.
    EXPECT_TRUE(events.sent.empty());
}

}  // namespace
