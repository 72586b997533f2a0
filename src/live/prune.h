#pragma once
// Removal of live builds that can no longer be needed. A build directory goes only when it is
// proven to be an untouched, signed tree that this program installed; every doubt means keep.
// Nothing is logged or reported. Symbolic links are never followed, neither while looking nor
// while removing, so pruning cannot reach outside the live root.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "live/manifest.h"

namespace live_update {

// Larger manifest files are not read, and their directories are kept.
inline constexpr std::uintmax_t max_prunable_manifest_bytes = std::uintmax_t{4} * 1024 * 1024;

// Nested folders deeper than this are not examined, and their build is kept.
inline constexpr int max_pruned_tree_depth = 64;

// Deletes the build directories in `live_root` that are neither current, pending, nor the
// newest confirmed build, when no build is on trial and the current one is confirmed. Takes
// the updater public key text (base64 of a minisign public-key file).
void prune(const std::filesystem::path& live_root, std::string_view pubkey_base64);

// True when every entry below `dir` (a folder inside `base`, or `base` itself) belongs to the
// signed build: "manifest.json" at the top, files listed in the payload, and folders that lead
// to listed files or hold nothing but empty folders. Links, devices, pipes and sockets make it
// false.
bool managed_build_tree(const std::filesystem::path& base, const std::filesystem::path& dir,
                        const LivePayload& payload);

// True when `dir` holds nothing but (possibly nested) empty folders.
bool empty_dir_tree(const std::filesystem::path& dir);

}  // namespace live_update
