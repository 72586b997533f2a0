#pragma once
// The avatar catalogue and the user's choice. One built-in avatar, whose sprite sheet is a file
// of the interface itself, and any number of custom avatars the user drops as folders into the
// avatars folder of the data home, each with a manifest ("avatar.json", else "pet.json") naming
// a sprite sheet inside the folder. "selected.json" in the same folder records the chosen avatar
// and whether its overlay window is wanted.
//
// Nothing is cached: every call rescans the folder. Anything wrong with a custom avatar leaves
// it out without a word; the built-in avatar is always there. The files are read with size
// limits and only when they are regular files, so a huge or endless file dropped into the
// folder cannot exhaust memory or hang the caller.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/events.h"

namespace desktop {

// Manifests are a few short keys; a sprite sheet is a picture of a few frames.
inline constexpr std::size_t kManifestReadLimit = std::size_t{1} << 20;
inline constexpr std::size_t kSpriteReadLimit = std::size_t{32} << 20;

inline constexpr std::string_view kBuiltInId = "mom";
inline constexpr std::string_view kBuiltInDisplayName = "Mom";
inline constexpr std::string_view kBuiltInDescription = "A serene celestial oracle desktop companion.";
// A path of the interface's own files: the page loads it like any other of them.
inline constexpr std::string_view kBuiltInSpriteUrl = "/avatars/mom/spritesheet.webp";

// The window that shows the chosen avatar, and the event it gets when the choice changes.
inline constexpr std::string_view kOverlayWindowLabel = "avatar-overlay";
inline constexpr std::string_view kAvatarChangedEvent = "avatar-changed";

struct AvatarManifest {
    std::string id;
    std::string display_name;
    std::string description;
    std::uint8_t sprite_version_number = 0;
    std::string spritesheet_path;
};

// An accepted custom avatar: its manifest and the sprite sheet's fully resolved path.
struct CustomAvatar {
    AvatarManifest manifest;
    std::filesystem::path sprite_path;
};

// A row of the catalogue.
struct AvatarOption {
    std::string id;
    std::string display_name;
    std::string description;
};

// The chosen avatar, ready to draw: its sprite as an interface path (built-in) or a data: URL.
struct SelectedAvatar {
    std::string id;
    std::string display_name;
    std::string description;
    std::string sprite_url;
    bool enabled = false;
};

// The content of "selected.json".
struct SelectedAvatarPreference {
    std::string id{kBuiltInId};
    bool enabled = false;
    friend bool operator==(const SelectedAvatarPreference&, const SelectedAvatarPreference&) = default;
};

// The avatars folder under the data home.
std::filesystem::path avatars_root(const std::filesystem::path& data_home);

// Strict: the five keys are required, each once and of its type; the version is an integer
// 0..255 written without fraction or exponent. Other keys are ignored.
base::Result<AvatarManifest> parse_manifest(std::string_view text);
// "id" required, "enabled" optional (true when absent); each key once.
base::Result<SelectedAvatarPreference> parse_preference(std::string_view text);

// The accepted custom avatars, sorted by the bytes of their display names, ties kept in the
// order the folder listing gave them.
std::vector<CustomAvatar> read_custom_avatars(const std::filesystem::path& root);

// The built-in row first, then each custom avatar; a custom avatar whose id is already listed
// takes over that row in place.
std::vector<AvatarOption> list_avatars(const std::filesystem::path& root);

// "selected.json" in the avatars folder: the preference's file.
std::filesystem::path selection_file(const std::filesystem::path& root);

// The file's preference; id "mom", disabled when it is missing, too large or invalid.
SelectedAvatarPreference avatar_preference(const std::filesystem::path& root);
// Creates the folder when needed and replaces "selected.json" atomically. Fails with
// "failed creating avatar directory: {error}" or "failed saving avatar preference: {error}".
base::Status write_avatar_preference(const std::filesystem::path& root, const SelectedAvatarPreference& preference);

// The preference's avatar when it is a custom one whose sprite can be read, else the built-in
// one; `enabled` from the preference either way.
SelectedAvatar get_selected_avatar(const std::filesystem::path& root);

// Chooses the avatar with exactly `id` ("unknown avatar: {id}" when the catalogue has none),
// keeping the overlay's enabled flag, then tells the overlay window. `events` may be null.
base::Status set_selected_avatar(const std::filesystem::path& root, std::string_view id, shell::EventEmitter* events);

// "image/png" for a ".png" sprite (lower case), "image/webp" for anything else.
std::string_view sprite_media_type(const std::filesystem::path& sprite_path);

nlohmann::ordered_json to_json(const AvatarOption& option);
nlohmann::ordered_json to_json(const std::vector<AvatarOption>& options);
nlohmann::ordered_json to_json(const SelectedAvatar& selected);

}  // namespace desktop
