#include "live/live_check.h"

#include <cstddef>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/os_error.h"
#include "base/text.h"
#include "live/feed_answer.h"
#include "release/http_client.h"
#include "live/live_state.h"
#include "live/manifest.h"
#include "live/package_download.h"
#include "live/package_install.h"

namespace live_update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "live-update";

// A feed answer is a manifest of a few kilobytes; anything far larger is not one, and is not
// worth holding in memory.
constexpr std::size_t max_feed_body = std::size_t{4} * 1024 * 1024;

LiveCheckOutcome outcome(LiveCheckOutcome::Kind kind, std::string build = {}) {
    LiveCheckOutcome result;
    result.kind = kind;
    result.build = std::move(build);
    return result;
}

LiveCheckOutcome failed(std::string message) {
    LiveCheckOutcome result;
    result.kind = LiveCheckOutcome::Kind::failed;
    result.error = std::move(message);
    return result;
}

std::string feed_url(const CheckEnvironment& environment) {
    // The values are our own constants and version text: inserted as they are.
    return fmt::format("{}/v1/releases/live?platform={}&nativeVersion={}&abi={}", environment.base_url,
                       environment.native.platform, environment.native.version, environment.native.abi);
}

std::string package_url(const CheckEnvironment& environment, std::string_view build) {
    return fmt::format("{}/download/live/{}/{}", environment.base_url, environment.native.platform, build);
}

// The feed's answer text: fresh, or the cached one when the service says it still holds.
base::Result<std::string> fetch_feed(release::HttpClient& client, const CheckEnvironment& environment) {
    const std::optional<FeedCache> cached = environment.load_cache ? environment.load_cache() : std::nullopt;

    release::Request request{.url = feed_url(environment), .headers = {}, .timeout = environment.feed_timeout};
    if (cached) {
        request.headers.push_back({"If-None-Match", cached->etag});
    }
    auto response = client.get(request, max_feed_body);
    if (!response) {
        return base::fail("feed: " + response.error());
    }

    const long status = response->head.status;
    if (status == 304) {
        if (!cached) {
            return base::fail("feed answered 304 to an unconditional check");
        }
        return cached->body;
    }
    if (!response->head.is_success()) {
        return base::fail("feed answered " + release::status_text(status));
    }

    std::optional<std::string> tag = response->head.header("ETag");
    if (tag && !is_valid_entity_tag(*tag)) {
        tag.reset();
    }
    std::string body = base::text::from_utf8_lossy(response->body);
    // Remembered before it is read: a later 304 for this tag means this same text.
    if (environment.store_cache) {
        environment.store_cache(tag ? std::optional<FeedCache>(FeedCache{*tag, body}) : std::nullopt);
    }
    return body;
}

// Downloads and installs the build; the download file never outlives this call.
base::Status download_and_install(release::HttpClient& client, const CheckEnvironment& environment,
                                  const live_update::SignedManifest& manifest, const live_update::LivePayload& payload) {
    const fs::path archive = environment.live_root / (payload.build + ".download");
    struct RemoveOnExit {
        const fs::path& path;
        ~RemoveOnExit() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove_download{archive};

    const release::Request request{
        .url = package_url(environment, payload.build), .headers = {}, .timeout = environment.download_timeout};
    if (auto downloaded = download_to(client, request, archive, payload.size); !downloaded) {
        return downloaded;
    }
    // On this same thread, which is one of the blocking pool's (the check runs there): a second
    // pool job to wait for could find the pool spent, by the very callers queued behind this
    // check, and never start.
    const auto active = environment.active_build ? std::optional<std::string_view>(*environment.active_build)
                                                 : std::nullopt;
    return live_update::install_package(environment.live_root, manifest, payload, archive, active);
}

// The release service withdrew live builds: back to the bundle at the next launch.
LiveCheckOutcome drop_live_builds(const CheckEnvironment& environment) {
    auto cleared = live_update::clear_live(environment.live_root);
    if (!cleared) {
        return failed(std::move(cleared.error()));
    }
    if (*cleared) {
        base::log::info(log_target, "live feed cleared; back to the bundle at the next launch");
    }
    return outcome(LiveCheckOutcome::Kind::cleared);
}

// The feed's build: reported, or with `apply` staged for the next launch, when it is authentic
// and worth installing; otherwise the check is idle.
LiveCheckOutcome install_if_newer(release::HttpClient& client, const CheckEnvironment& environment,
                                  const live_update::SignedManifest& manifest, const std::string& pubkey, bool apply) {
    auto payload = live_update::verify_manifest(manifest, pubkey);
    if (!payload) {
        return failed(std::move(payload.error()));
    }
    const auto active = environment.active_build ? std::optional<std::string_view>(*environment.active_build)
                                                 : std::nullopt;
    if (auto wanted = live_update::should_install(*payload, environment.native, environment.state, active); !wanted) {
        base::log::debug(log_target, "not installing {}: {}", payload->build, wanted.error());
        return outcome(LiveCheckOutcome::Kind::idle);
    }
    if (!apply) {
        return outcome(LiveCheckOutcome::Kind::available, payload->build);
    }

    if (environment.mark_downloading) {
        environment.mark_downloading();
    }
    std::error_code error;
    fs::create_directories(environment.live_root, error);
    if (error) {
        return failed(base::os_error_text(error.value()));
    }
    if (auto installed = download_and_install(client, environment, manifest, *payload); !installed) {
        return failed(std::move(installed.error()));
    }
    base::log::info(log_target, "live build {} staged for the next launch", payload->build);
    return outcome(LiveCheckOutcome::Kind::staged, payload->build);
}

}  // namespace

LiveCheckOutcome check_for_update(const CheckEnvironment& environment, const std::string& pubkey, bool apply) {
    auto client = release::HttpClient::create(
        {.user_agent = fmt::format("Kestrova/{} live-update", environment.native.version),
         .timeout = environment.feed_timeout});
    if (!client) {
        return failed(std::move(client.error()));
    }

    auto text = fetch_feed(*client, environment);
    if (!text) {
        return failed(std::move(text.error()));
    }
    auto answer = parse_feed_answer(*text);
    if (!answer) {
        return failed("invalid feed answer: " + answer.error());
    }
    if (answer->cleared) {
        return drop_live_builds(environment);
    }
    if (!answer->manifest) {
        return outcome(LiveCheckOutcome::Kind::idle);
    }
    return install_if_newer(*client, environment, *answer->manifest, pubkey, apply);
}

}  // namespace live_update
