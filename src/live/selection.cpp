#include "live/selection.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/text.h"
#include "live/live_state.h"
#include "release/sha256.h"

namespace live_update {
namespace {

namespace fs = std::filesystem;

// Far above any real manifest (a file map of thousands of entries), low enough that a stray
// file cannot exhaust memory at start-up.
constexpr std::size_t kManifestReadLimit = std::size_t{16} << 20;

// The text of a build's manifest.json. Refuses a symbolic link and anything that is not a
// regular file (a FIFO would block the launch); errors are the operating system's text.
base::Result<std::string> read_manifest_text(const fs::path& path) {
    auto text = base::try_read_file(path, kManifestReadLimit, base::Links::refuse);
    if (!text) {
        if (text.error().kind == base::ReadError::Kind::too_large) {
            return base::fail("the manifest is too large");
        }
        return base::fail(text.error().os_message(kManifestReadLimit));
    }
    return std::move(*text);
}

// Reads the build's manifest.json and verifies its signature and rules.
base::Result<LivePayload> verified_payload(const fs::path& dir, std::string_view pubkey) {
    auto text = read_manifest_text(dir / manifest_file_name);
    if (!text) {
        return base::fail(std::move(text.error()));
    }
    auto manifest = parse_signed_manifest(*text);
    if (!manifest) {
        return base::fail(std::move(manifest.error()));
    }
    return verify_manifest(*manifest, pubkey);
}

// Every check the current build must pass before it runs; the first failure is the reason.
base::Result<LivePayload> validate(const std::string& id, const fs::path& dir, std::string_view pubkey,
                                   const NativeInfo& native) {
    if (!is_valid_build_id(id)) {
        return base::fail("invalid build id");
    }
    auto payload = verified_payload(dir, pubkey);
    if (!payload) {
        return payload;
    }
    if (payload->build != id) {
        return base::fail("manifest names another build");
    }
    if (auto compatible = check_compatible(*payload, native); !compatible) {
        return base::fail(std::move(compatible.error()));
    }
    // verify_manifest guarantees that the sidecar is listed under a safe relative path.
    auto digest = release::sha256_file(dir / payload->sidecar);
    if (!digest) {
        return base::fail(std::move(digest.error()));
    }
    if (!digests_equal(*digest, payload->files.at(payload->sidecar))) {
        return base::fail("sidecar does not match its signed sha256");
    }
    return payload;
}

// A build that failed validation is marked bad only when it is authentic and fits this
// application, so that its own files or identity are at fault. One whose manifest is gone,
// forged or meant for another application version is only dropped from use: an application
// update may make it fit again, and a forged manifest proves nothing about the build.
// An id that breaks the build-id rule is never used as a path, so it is only dropped.
bool fault_is_the_builds(const std::string& id, const fs::path& dir, std::string_view pubkey,
                         const NativeInfo& native) {
    if (!is_valid_build_id(id)) {
        return false;
    }
    const auto payload = verified_payload(dir, pubkey);
    return payload && check_compatible(*payload, native).has_value();
}

}  // namespace

std::optional<fs::path> ActiveLive::runtime_dir() const {
    const bool carries_runtime =
        std::ranges::any_of(payload.files, [](const auto& entry) { return entry.first.starts_with("runtime/"); });
    if (!carries_runtime) {
        return std::nullopt;
    }
    return dir / "runtime";
}

std::map<std::string, std::string> ActiveLive::ui_files() const {
    constexpr std::string_view prefix = "ui/";
    std::map<std::string, std::string> files;
    for (const auto& [path, digest] : payload.files) {
        if (path.starts_with(prefix)) {
            files.emplace("/" + path.substr(prefix.size()), base::text::ascii_lower(digest));
        }
    }
    return files;
}

LaunchSelection select_at_launch(const fs::path& root, std::string_view pubkey, const NativeInfo& native) {
    const std::lock_guard hold(live_state_lock());
    LiveState state = LiveState::load(root);
    std::optional<std::string> note;

    // A build still on trial never came up healthy in the run that selected it.
    if (state.trying) {
        const std::string stale = *state.trying;
        state.mark_bad(stale);
        note = fmt::format("live build {} never came up healthy; using the bundle", stale);
    }

    if (auto pending = std::exchange(state.pending, std::nullopt); pending && !state.is_bad(*pending)) {
        state.current = std::move(pending);
    }

    std::optional<ActiveLive> active;
    if (state.current) {
        const std::string id = *state.current;
        const fs::path dir = root / id;
        if (auto payload = validate(id, dir, pubkey, native)) {
            if (!state.is_confirmed(id)) {
                state.trying = id;
            }
            active = ActiveLive{.build = id, .dir = dir, .payload = std::move(*payload)};
        } else {
            if (fault_is_the_builds(id, dir, pubkey, native)) {
                state.mark_bad(id);
            } else {
                state.current.reset();
            }
            note = fmt::format("live build {} not used: {}", id, payload.error());
        }
    }

    // Best effort: without the save this run's trial is not on record, which only means a
    // crash of this run goes unnoticed at the next launch.
    (void)state.save(root);

    if (active) {
        LaunchChoice choice{LaunchChoice::Live{active->build}};
        return LaunchSelection{.active = std::move(active), .choice = std::move(choice)};
    }
    return LaunchSelection{.active = std::nullopt, .choice = LaunchChoice{LaunchChoice::Bundle{std::move(note)}}};
}

}  // namespace live_update
