#pragma once
// Installing a downloaded live-build package: the archive is proven against the signed
// payload (size, then SHA-256), unpacked into `<live root>/<build>.tmp` under strict rules on
// names and entry kinds, every listed file is checked against its signed digest, the sidecar
// is made executable, the signed manifest is stored beside the files, and the tree is moved to
// `<live root>/<build>` and recorded as the pending build in the state file.
//
// The archive is opened once: the bytes that were hashed are the bytes that get unpacked,
// however the path is changed in between. A failed install leaves no staging folder, and
// leaves the state file and any existing build of the same id as they were.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace live_update {

struct LivePayload;
struct SignedManifest;

// `<live root>/<build>.tmp`, where an install assembles a build.
std::filesystem::path staging_folder(const std::filesystem::path& live_root, std::string_view build);

// Installs the package file `archive` as the build that `payload` (the verified payload of
// `manifest`) describes. `active_build` is the build this process runs, when it runs one: it
// is never replaced, and neither is the state's current or trying build ("build {id} is in use
// and cannot be replaced").
//
// Errors, in the order they are checked: the operating system's text (reading the archive);
// "package is {length} bytes, expected {size}"; "package sha256 does not match the signed
// manifest"; "invalid package: {e}"; "invalid package path: {e}"; "unsafe path in package:
// {name}"; "unexpected file in package: {name}"; "unsupported entry {name} ({kind})";
// "{staging}/{path}: {os error}" for a listed file the package lacks; "{path} does not match its
// signed sha256"; the state file's save error (the build then stays installed).
base::Status install_package(const std::filesystem::path& live_root, const SignedManifest& manifest,
                             const LivePayload& payload, const std::filesystem::path& archive,
                             std::optional<std::string_view> active_build = std::nullopt);

}  // namespace live_update
