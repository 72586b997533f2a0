/*
 * Decides how long the web view may reuse interface files and forces a fresh start when the
 * interface changes. A build's identity is the version plus a hash of index.html, kept in a small
 * JSON stamp under the home folder. At setup reset_if_new_build compares the served identity with
 * the stamp and, on a difference, passes clear_and_reload a callback that stores the new one. The
 * response headers take a separate path through apply_cache_headers, which never looks at the
 * stamp.
 */
#include "live/ui_cache.h"

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/text.h"

namespace ui_cache {
namespace {

constexpr std::string_view kImmutableAssetsPrefix = "/_next/static/";
// 31536000 seconds is 365 days.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";
// A stamp holds one short id; anything this large is not one.
constexpr std::size_t kStampReadLimit = 64 * 1024;

bool is_cache_control(std::string_view name) {
    return base::text::ascii_lower(name) == "cache-control";
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const char byte : bytes) {
        // The cast keeps bytes from 0x80 up from sign-extending where char is signed, which would
        // flip the upper bits of the hash. The multiplication wraps modulo 2^64 by design.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3;
    }
    return hash;
}

std::string ui_build_id(std::string_view version, const std::optional<std::string>& index_html) {
    if (!index_html) {
        return std::string(version);
    }
    // Zero padding keeps the hash part at 16 digits: a hash of 0xab with version 1.2 gives
    // "1.2+00000000000000ab".
    return fmt::format("{}+{:016x}", version, fnv1a64(*index_html));
}

std::filesystem::path stamp_path(const std::filesystem::path& home) {
    return home / "data" / "settings" / "ui-build.json";
}

std::optional<std::string> read_stamp(const std::filesystem::path& home) {
    const auto text = base::read_file(stamp_path(home), kStampReadLimit);
    if (!text) {
        return std::nullopt;
    }
    const auto node = base::json::parse_strict(*text);
    if (!node) {
        return std::nullopt;
    }
    auto build = base::json::decode_record(*node, "struct UiBuildStamp", [](base::json::RecordReader& reader) {
        return reader.optional_or<std::string>("uiBuild", "");
    });
    if (!build) {
        return std::nullopt;
    }
    return std::move(*build);
}

base::Status write_stamp(const std::filesystem::path& home, std::string_view id) {
    const auto path = stamp_path(home);
    std::error_code error;
    // A folder that already exists is not an error here, so repeated writes pass.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return base::fail(base::os_error_text(error.value()));
    }
    nlohmann::ordered_json stamp;
    stamp["uiBuild"] = std::string(id);
    const auto written =
        base::try_write_file_atomic(path, base::json::to_pretty(stamp, base::json::TrailingNewline::yes));
    if (!written) {
        return base::fail(base::os_error_text(written.error().error_number));
    }
    return {};
}

std::string_view cache_control_for(std::string_view path) {
    // Without a "?" or "#" the search gives npos and substr keeps the whole path.
    // "/_next/static/a.js?v=1" is cut to "/_next/static/a.js" and counts as immutable.
    path = path.substr(0, path.find_first_of("?#"));
    return path.starts_with(kImmutableAssetsPrefix) ? kImmutable : kRevalidate;
}

void apply_cache_headers(std::string_view served_path, shell::ResponseHeaders& headers) {
    // Header names match in any letter case, and every match goes, so the one appended below is
    // the only policy left.
    std::erase_if(headers, [](const auto& header) { return is_cache_control(header.first); });
    headers.emplace_back("Cache-Control", std::string(cache_control_for(served_path)));
}

void reset_if_new_build(shell::AppPages& pages, std::string window_label, const std::filesystem::path& home,
                        std::string_view version, const shell::AssetProvider& assets) {
    std::string id = ui_build_id(version, assets.get("/index.html"));
    const auto stored = read_stamp(home);
    if (stored) {
        const auto trimmed = base::text::trim(*stored);
        // A missing, unreadable or blank stamp counts as a different build, so doubt leads to
        // clearing.
        if (!trimmed.empty() && trimmed == id) {
            return;
        }
    }
    base::log::info(kLogTarget, "new UI build {} (was {}); clearing webview caches", id,
                    stored ? std::string_view(*stored) : std::string_view("none"));
    // Written only once the clearing has run, so a launch that never got that far tries again.
    clear_and_reload(pages, std::move(window_label), [home, id = std::move(id)] {
        // The callback owns copies of the home path and id because it may run after the caller has
        // returned. A failed write leaves the clearing in effect.
        if (const auto written = write_stamp(home, id); !written) {
            base::log::warn(kLogTarget, "failed writing UI build stamp: {}", written.error());
        }
    });
}

void clear_and_reload(shell::AppPages& pages, std::string window_label, std::function<void()> then) {
    if (const auto posted = pages.clear_caches_and_reload(std::move(window_label), std::move(then)); !posted) {
        base::log::warn(kLogTarget, "failed clearing webview caches: {}", posted.error());
    }
}

}  // namespace ui_cache
