#include "live/live_assets.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/atomic_file.h"
#include "base/log.h"
#include "live/manifest.h"
#include "release/member_names.h"
#include "release/sha256.h"

namespace live_assets {
namespace {

namespace fs = std::filesystem;

// The whole content of a file, or none on any failure. No limit of its own: the bytes are
// hashed next, so a file that changed meanwhile is refused by its digest rather than by this read.
std::optional<std::string> read_whole_file(const fs::path& path) {
    try {
        // Never a wait on a named pipe planted in the build: a request would hang with it.
        auto content = base::try_read_file(path, std::numeric_limits<std::size_t>::max());
        if (!content) {
            return std::nullopt;
        }
        return std::move(*content);
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // a file too large to hold is as unreadable as a missing one
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

// One live file: served only when its bytes carry the digest the build was signed with.
std::optional<std::string> load_live(const LiveUi& ui, std::string_view key) {
    const auto entry = ui.files.find(std::string(key));
    if (entry == ui.files.end()) {
        return std::nullopt;
    }
    std::string_view relative = key;
    while (relative.starts_with('/')) {
        relative.remove_prefix(1);
    }
    if (!release::is_safe_relative_path(relative)) {
        return std::nullopt;
    }
    auto bytes = read_whole_file(ui.dir / fs::path(relative));
    if (!bytes) {
        return std::nullopt;
    }
    if (!live_update::digests_equal(release::sha256_hex(*bytes), entry->second)) {
        base::log::error("live-update", "live UI file {} of {} does not match its signed sha256; not serving it", key,
                         ui.build);
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

LiveAssets::LiveAssets(std::shared_ptr<shell::AssetProvider> embedded, std::shared_ptr<LiveUiSlot> slot)
    : embedded_(embedded ? std::move(embedded) : std::make_shared<NoAssets>()),
      slot_(slot ? std::move(slot) : std::make_shared<LiveUiSlot>()) {}

void LiveAssets::setup() { embedded_->setup(); }

void LiveAssets::iterate(const shell::AssetVisitor& visit) const { embedded_->iterate(visit); }

std::vector<shell::CspHash> LiveAssets::csp_hashes(std::string_view html_path) const {
    return embedded_->csp_hashes(html_path);
}

std::optional<std::string> LiveAssets::load(std::string_view key) const {
    // The read lock is held through the read and the hash, so a rollback waits for requests in
    // flight and no request is answered from a build that has been taken away.
    return slot_->read([&](const LiveUi* ui) -> std::optional<std::string> {
        if (ui == nullptr) {
            return embedded_->get(key);
        }
        return load_live(*ui, key);
    });
}

}  // namespace live_assets
