/*
 * Scans the avatars root for folders, checks each one's manifest and sprite sheet, and joins the
 * result with the saved preference into a catalogue and a chosen avatar. A folder passes from the
 * entry test through the manifest to the sprite path, and a failure at one stage drops that folder
 * alone. The functions share no state in memory; the folder and its preference file are what
 * connects them, so a choice made by one call is seen by the next through the disk. Choosing an
 * avatar is a read, a change and a write, so such calls on one root must run one after another.
 */
#include "desktop/avatars.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/json_decode.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/os_error.h"
#include "base/text.h"

namespace desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPreferenceFile = "selected.json";
// The manifest's names, in the order they are looked for.
constexpr std::string_view kManifestName = "avatar.json";
constexpr std::string_view kSecondManifestName = "pet.json";
// Compared for equality, so a manifest with version 1 or 3 parses well and its folder is still
// left out.
constexpr std::uint8_t kSpriteVersion = 2;

// One JSON object read strictly as a record.
template <class Fill>
auto parse_record(std::string_view text, std::string_view name, Fill fill)
    -> base::Result<std::invoke_result_t<Fill, base::json::RecordReader&>> {
    // Two stages can fail: text that is not acceptable JSON ends here with the parser's own error,
    // and a record with missing or mistyped keys fails in decode_record. The caller's function
    // returns a plain record; the Result around it comes from decode_record.
    auto node = base::json::parse_strict(text);
    if (!node) {
        return base::fail(std::move(node.error()));
    }
    return base::json::decode_record(*node, name, std::move(fill));
}

// Text that trims to nothing counts as absent. The trimmed form is only tested, so an accepted id
// or name keeps its outer blanks.
bool has_visible_text(std::string_view text) { return !base::text::trim(text).empty(); }

// A regular file, a link to one included.
bool is_regular(const fs::path& path) {
    // The error code form makes a missing or unreachable path read as "no file" instead of
    // throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The manifest a folder offers: "avatar.json" when it is a file, else "pet.json". A broken
// "avatar.json" leaves the folder out; the second name is no fallback for a bad first one.
std::optional<AvatarManifest> folder_manifest(const fs::path& folder) {
    fs::path path = folder / kManifestName;
    if (!is_regular(path)) {
        path = folder / kSecondManifestName;
        if (!is_regular(path)) {
            return std::nullopt;
        }
    }
    // The limit is 1 << 20, or 1048576 bytes. A larger manifest is not cut short but treated like
    // an unreadable one.
    auto text = base::try_read_file(path, kManifestReadLimit);
    if (!text) {
        return std::nullopt;
    }
    auto manifest = parse_manifest(*text);
    // The first test must stay first, since the others look into the parsed manifest. An empty
    // description is accepted; an empty id or display name is not.
    if (!manifest || manifest->sprite_version_number != kSpriteVersion || !has_visible_text(manifest->id) ||
        !has_visible_text(manifest->display_name)) {
        return std::nullopt;
    }
    return std::move(*manifest);
}

// Whether `inner` lies below `folder`, by whole components; both are canonical.
bool lies_inside(const fs::path& inner, const fs::path& folder) {
    // Walks both paths in step. With the folder /d/cat, /d/cat/a.png matches every component and
    // has one left, so it is inside; /d/cat2/a.png fails at "cat2", which a plain text prefix test
    // would let through.
    auto at = inner.begin();
    for (const auto& component : folder) {
        if (at == inner.end() || *at != component) {
            return false;
        }
        ++at;
    }
    // Something must remain after the folder's components, so the folder itself does not count as
    // lying inside.
    return at != inner.end();
}

// The sprite sheet's resolved path when, after every link is followed, it is a regular file
// within the sprite limit inside the folder. An absolute manifest path replaces the folder's.
std::optional<fs::path> resolve_sprite(const fs::path& folder, const std::string& relative) {
    std::error_code error;
    // The folder is resolved as well as the sprite: if the root is reached through a link, an
    // unresolved folder path would share no prefix with the resolved sprite.
    const fs::path canonical_folder = fs::canonical(folder, error);
    if (error) {
        return std::nullopt;
    }
    // Resolving comes before the inside test because only then are ".." parts and links gone. With
    // the folder /d/cat, "../dog/a.png" becomes /d/dog/a.png and is refused. A path that does not
    // exist fails here too.
    const fs::path sprite = fs::canonical(canonical_folder / fs::path(relative), error);
    if (error || !lies_inside(sprite, canonical_folder)) {
        return std::nullopt;
    }
    const fs::file_status status = fs::status(sprite, error);
    if (error || !fs::is_regular_file(status)) {
        return std::nullopt;
    }
    // The size is asked only of a regular file, and exactly 32 << 20 bytes (33554432) still
    // passes.
    const auto size = fs::file_size(sprite, error);
    if (error || size > kSpriteReadLimit) {
        return std::nullopt;
    }
    return sprite;
}

// Runs the tests from cheap to costly: the entry's type, then the manifest, then the sprite's
// path. The sprite's content is not read here, so listing many avatars stays light.
std::optional<CustomAvatar> read_custom_avatar(const fs::directory_entry& entry) {
    std::error_code error;
    // The entry's own type: a link to a folder is not an avatar folder.
    const fs::file_status own = entry.symlink_status(error);
    if (error || !fs::is_directory(own)) {
        return std::nullopt;
    }
    auto manifest = folder_manifest(entry.path());
    if (!manifest) {
        return std::nullopt;
    }
    auto sprite = resolve_sprite(entry.path(), manifest->spritesheet_path);
    if (!sprite) {
        return std::nullopt;
    }
    return CustomAvatar{.manifest = std::move(*manifest), .sprite_path = std::move(*sprite)};
}

// The built-in sprite is given as an interface path, so unlike a custom one it needs no file read
// and cannot fail here.
SelectedAvatar built_in(bool enabled) {
    return SelectedAvatar{.id = std::string(kBuiltInId),
                          .display_name = std::string(kBuiltInDisplayName),
                          .description = std::string(kBuiltInDescription),
                          .sprite_url = std::string(kBuiltInSpriteUrl),
                          .enabled = enabled};
}

// The keys must match those parse_preference reads. The ordered JSON type keeps "id" before
// "enabled" in the file.
std::string preference_text(const SelectedAvatarPreference& preference) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = preference.id;
    json["enabled"] = preference.enabled;
    return base::json::to_pretty(json, base::json::TrailingNewline::yes);
}

}  // namespace

// Besides naming the file to read and write, this path is the key by which the avatar commands put
// their work in order.
fs::path selection_file(const fs::path& root) { return root / kPreferenceFile; }

fs::path avatars_root(const fs::path& data_home) { return data_home / "avatars"; }

base::Result<AvatarManifest> parse_manifest(std::string_view text) {
    return parse_record(text, "struct AvatarManifest", [](base::json::RecordReader& r) {
        AvatarManifest manifest;
        manifest.id = r.required<std::string>("id");
        manifest.display_name = r.required<std::string>("displayName");
        manifest.description = r.required<std::string>("description");
        manifest.sprite_version_number = r.required<std::uint8_t>("spriteVersionNumber");
        // Taken as plain text here; whether it leads to a usable file inside the folder is decided
        // later by resolve_sprite.
        manifest.spritesheet_path = r.required<std::string>("spritesheetPath");
        return manifest;
    });
}

base::Result<SelectedAvatarPreference> parse_preference(std::string_view text) {
    return parse_record(text, "struct SelectedAvatarPreference", [](base::json::RecordReader& r) {
        SelectedAvatarPreference preference;
        preference.id = r.required<std::string>("id");
        // A file holding only an id counts as enabled, while a missing or invalid file gives the
        // struct's own default, which is disabled.
        preference.enabled = r.optional_or<bool>("enabled", true);
        return preference;
    });
}

std::vector<CustomAvatar> read_custom_avatars(const fs::path& root) {
    std::vector<CustomAvatar> found;
    std::error_code error;
    // A root that does not exist yet is the normal state before the first save; it yields an empty
    // list rather than an exception.
    fs::directory_iterator entries(root, error);
    if (error) {
        return found;
    }
    // A listing that fails partway ends the loop and keeps the avatars accepted so far.
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) {
            break;
        }
        if (auto avatar = read_custom_avatar(*entries)) {
            found.push_back(std::move(*avatar));
        }
    }
    // std::string compares as unsigned bytes: upper case before lower case, no locale.
    std::ranges::stable_sort(found, {}, [](const CustomAvatar& avatar) -> const std::string& {
        return avatar.manifest.display_name;
    });
    return found;
}

std::vector<AvatarOption> list_avatars(const fs::path& root) {
    std::vector<AvatarOption> options{AvatarOption{.id = std::string(kBuiltInId),
                                                   .display_name = std::string(kBuiltInDisplayName),
                                                   .description = std::string(kBuiltInDescription)}};
    for (auto& avatar : read_custom_avatars(root)) {
        AvatarOption option{.id = std::move(avatar.manifest.id),
                            .display_name = std::move(avatar.manifest.display_name),
                            .description = std::move(avatar.manifest.description)};
        // The search covers the built-in row too, so a custom avatar with the id "mom" replaces
        // row 0 and the list does not grow.
        const auto same = std::ranges::find(options, option.id, &AvatarOption::id);
        if (same != options.end()) {
            *same = std::move(option);
        } else {
            options.push_back(std::move(option));
        }
    }
    return options;
}

SelectedAvatarPreference avatar_preference(const fs::path& root) {
    // The file holds two short keys; anything larger is not ours and reads as the default.
    auto text = base::try_read_file(selection_file(root), kManifestReadLimit);
    // No file and a bad file end the same way, so the caller cannot tell them apart and always
    // gets a usable preference.
    if (!text) {
        return {};
    }
    auto preference = parse_preference(*text);
    if (!preference) {
        return {};
    }
    return std::move(*preference);
}

base::Status write_avatar_preference(const fs::path& root, const SelectedAvatarPreference& preference) {
    std::error_code error;
    // Must come before the write, whose temporary file lies in this same folder. A folder that
    // already exists is no error.
    fs::create_directories(root, error);
    if (error) {
        return base::fail("failed creating avatar directory: " + base::os_error_text(error.value()));
    }
    // Through a temporary sibling and a rename: a crash mid-write leaves the old choice whole.
    if (auto written = base::try_write_file_atomic(selection_file(root), preference_text(preference)); !written) {
        return base::fail("failed saving avatar preference: " + base::os_error_text(written.error().error_number));
    }
    return {};
}

// Judged by the file name, not the content. For a custom avatar the path is already resolved, so
// the link target's extension counts, not that of the manifest's path.
std::string_view sprite_media_type(const fs::path& sprite_path) {
    return sprite_path.extension() == ".png" ? "image/png" : "image/webp";
}

SelectedAvatar get_selected_avatar(const fs::path& root) {
    const SelectedAvatarPreference preference = avatar_preference(root);
    auto custom = read_custom_avatars(root);
    const auto chosen = std::ranges::find(custom, preference.id,
                                          [](const CustomAvatar& avatar) -> const std::string& { return avatar.manifest.id; });
    if (chosen == custom.end()) {
        // The preference file is left as it is, so an avatar whose folder comes back later is
        // chosen again without a new save.
        return built_in(preference.enabled);
    }
    // Limited again although resolve_sprite checked the size: the file may have grown or vanished
    // since then.
    auto bytes = base::try_read_file(chosen->sprite_path, kSpriteReadLimit);
    if (!bytes) {
        return built_in(preference.enabled);
    }
    std::string url = "data:";
    url += sprite_media_type(chosen->sprite_path);
    url += ";base64,";
    // Base64 turns 3 bytes into 4 characters, so a sheet at the 32 MiB limit makes a URL of about
    // 44.7 million characters.
    url += base::base64::encode(*bytes);
    return SelectedAvatar{.id = std::move(chosen->manifest.id),
                          .display_name = std::move(chosen->manifest.display_name),
                          .description = std::move(chosen->manifest.description),
                          .sprite_url = std::move(url),
                          .enabled = preference.enabled};
}

base::Status set_selected_avatar(const fs::path& root, std::string_view id, shell::EventEmitter* events) {
    const auto catalogue = list_avatars(root);
    // Checked against a fresh scan before anything is written, so an unknown id leaves the saved
    // choice untouched.
    if (std::ranges::find(catalogue, id, &AvatarOption::id) == catalogue.end()) {
        return base::fail("unknown avatar: " + std::string(id));
    }
    // Loaded first so that only the id changes. With no usable file the overlay starts out
    // disabled, and choosing an avatar does not switch it on.
    SelectedAvatarPreference preference = avatar_preference(root);
    preference.id = std::string(id);
    // The event must follow a successful write, because the overlay answers it by reading the
    // file; sent earlier, it could lead to the old choice.
    if (auto written = write_avatar_preference(root, preference); !written) {
        return written;
    }
    if (events != nullptr) {
        // The overlay reads the new choice when told; a missed event only delays that.
        (void)events->emit_to(std::string(kOverlayWindowLabel), std::string(kAvatarChangedEvent), nullptr);
    }
    return {};
}

nlohmann::ordered_json to_json(const AvatarOption& option) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = option.id;
    json["displayName"] = option.display_name;
    json["description"] = option.description;
    return json;
}

nlohmann::ordered_json to_json(const std::vector<AvatarOption>& options) {
    // Started as an array so that an empty list becomes [] and not null.
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const auto& option : options) {
        json.push_back(to_json(option));
    }
    return json;
}

// Differs from a catalogue row by the sprite and the enabled flag, the two things needed to draw
// the avatar.
nlohmann::ordered_json to_json(const SelectedAvatar& selected) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = selected.id;
    json["displayName"] = selected.display_name;
    json["description"] = selected.description;
    json["spriteUrl"] = selected.sprite_url;
    json["enabled"] = selected.enabled;
    return json;
}

}  // namespace desktop
