#pragma once
// A window's material effects that record what was asked of them and answer as told: for the
// choices the material logic makes without a window system.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/native_glass.h"

namespace support {

class RecordingWindowMaterial final : public native_glass::WindowMaterial {
public:
    // Applying glass answers this failure when set; applying the sidebar fails with
    // `sidebar_failure` when set.
    std::optional<native_glass::GlassFailure> glass_failure;
    std::optional<std::string> sidebar_failure;
    std::vector<std::string> calls;

    void clear_glass() override { calls.emplace_back("clear glass"); }
    void clear_vibrancy() override { calls.emplace_back("clear vibrancy"); }
    base::Status apply_sidebar() override {
        calls.emplace_back("apply sidebar");
        if (sidebar_failure) {
            return base::fail(*sidebar_failure);
        }
        return {};
    }
    std::expected<void, native_glass::GlassFailure> apply_glass() override {
        calls.emplace_back("apply glass");
        if (glass_failure) {
            return std::unexpected(*glass_failure);
        }
        return {};
    }
};

}  // namespace support
