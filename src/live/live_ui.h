#pragma once
// The live build's user interface that the pages are served from, when one is active: shared by
// the asset provider that reads it, the setup step that fills it and the live runtime that
// empties it on a rollback.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace live_assets {

struct LiveUi {
    std::string build;                         // the live build id
    std::filesystem::path dir;                 // the build's "ui" folder
    std::map<std::string, std::string> files;  // "/index.html" → lower-case SHA-256 hex
};

// Readers run side by side; set() waits for them.
class LiveUiSlot {
public:
    LiveUiSlot() = default;
    LiveUiSlot(const LiveUiSlot&) = delete;
    LiveUiSlot& operator=(const LiveUiSlot&) = delete;

    void set(std::optional<LiveUi> ui) {
        std::unique_lock lock(mutex_);
        ui_ = std::move(ui);
    }

    // Runs `read` with the slot's content (nullptr when empty) under the read lock.
    template <class Fn>
    auto read(Fn&& read_fn) const {
        std::shared_lock lock(mutex_);
        return read_fn(ui_ ? &*ui_ : static_cast<const LiveUi*>(nullptr));
    }

private:
    mutable std::shared_mutex mutex_;
    std::optional<LiveUi> ui_;
};

}  // namespace live_assets
