/*
 * Stands in for the live runtime: it hands out the sidecar given at construction and keeps what is
 * reported back. Reports go through the overridden methods into the lists and the counter, which
 * tests then read through the const getters. One mutex guards all of it, so reports may come from
 * another thread while a test polls.
 */
#pragma once
// A live runtime that records what the sidecar supervisor tells it, for tests.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/live_link.h"

namespace support {

class FakeLiveRuntime final : public backend::LiveRuntimeLink {
public:
    explicit FakeLiveRuntime(std::optional<backend::LiveSidecar> active = std::nullopt) : active_(std::move(active)) {}

    std::optional<backend::LiveSidecar> sidecar() override {
        const std::lock_guard lock(mutex_);
        return active_;
    }
    void sidecar_ready(const std::string& build) override {
        const std::lock_guard lock(mutex_);
        ready_builds_.push_back(build);
    }
    void bundled_sidecar_ready() override {
        const std::lock_guard lock(mutex_);
        ++bundled_ready_;
    }
    void sidecar_failed(std::string build, std::string reason) override {
        const std::lock_guard lock(mutex_);
        failures_.emplace_back(std::move(build), std::move(reason));
    }

    // Returns a copy, so the caller can inspect it without the lock while further reports arrive.
    std::vector<std::string> ready_builds() const {
        const std::lock_guard lock(mutex_);
        return ready_builds_;
    }
    int bundled_ready() const {
        const std::lock_guard lock(mutex_);
        return bundled_ready_;
    }
    // (build, reason) of every reported failure, in order.
    std::vector<std::pair<std::string, std::string>> failures() const {
        const std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::optional<backend::LiveSidecar> active_;
    std::vector<std::string> ready_builds_;
    int bundled_ready_ = 0;
    std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace support
