#pragma once
// The provider the pages are served from: the program's embedded files, or, while a live build's
// user interface is in the shared slot, that build's signed files only. A live file is checked
// against its signed digest on every read, so a file changed on disk after launch is refused at
// its next request; a missing, unsafe or changed live file is never replaced by the embedded copy.

#include <memory>
#include <mutex>  // live_ui.h locks with std::unique_lock without including it
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/live_ui.h"
#include "shell/assets.h"

namespace live_assets {

class LiveAssets final : public shell::AssetProvider {
public:
    LiveAssets(std::shared_ptr<shell::AssetProvider> embedded, std::shared_ptr<LiveUiSlot> slot);

    void setup() override;

    // The embedded files only, also while a live build is active.
    void iterate(const shell::AssetVisitor& visit) const override;
    std::vector<shell::CspHash> csp_hashes(std::string_view html_path) const override;

    const std::shared_ptr<LiveUiSlot>& slot() const { return slot_; }

protected:
    std::optional<std::string> load(std::string_view key) const override;

private:
    std::shared_ptr<shell::AssetProvider> embedded_;
    std::shared_ptr<LiveUiSlot> slot_;
};

// A provider without files, standing in while the real one is being wrapped.
class NoAssets final : public shell::AssetProvider {
public:
    void iterate(const shell::AssetVisitor&) const override {}
    std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }

protected:
    std::optional<std::string> load(std::string_view) const override { return std::nullopt; }
};

}  // namespace live_assets
