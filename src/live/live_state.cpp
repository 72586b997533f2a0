/*
 * Turns the live build state into JSON text and back, and edits it in memory and on disk. A change
 * made through update_live_state passes through one path: take the process-wide lock, load and
 * parse the file, run the caller's edit on the loaded value, then write it back if the edit
 * returned true. The mark functions touch only the value they are called on, so their effect lasts
 * only when a save follows.
 */
#include "live/live_state.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json_decode.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/os_error.h"

namespace live_update {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// A real state file is a few kilobytes at most (34 build ids and three more); anything far
// larger is not one, and is not worth reading into memory.
constexpr std::size_t kStateFileReadLimit = std::size_t{1} << 20;

// Both branches name the JSON type because the conditional needs one common type; an unset build
// thus keeps its key, with null as the value.
nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Keeps the newest `limit` entries of a list kept oldest first.
void keep_newest(std::vector<std::string>& list, std::size_t limit) {
    // The size check also keeps the iterator arithmetic in range: with 33 entries and a limit of
    // 32 the first one goes, while a shorter list would step back past its beginning.
    if (list.size() > limit) {
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(limit));
    }
}

bool contains(const std::vector<std::string>& list, std::string_view build) {
    return std::ranges::find(list, build) != list.end();
}

void clear_if_equal(std::optional<std::string>& field, std::string_view build) {
    if (field && *field == build) {
        field.reset();
    }
}

}  // namespace

fs::path live_root(const fs::path& data_home) { return data_home / "runtime" / "live"; }

fs::path state_file(const fs::path& root) { return root / "state.json"; }

std::string state_file_text(const LiveState& state) {
    // The ordered object keeps insertion order, so the order of these assignments is the key order
    // in the file.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["current"] = optional_text(state.current);
    document["pending"] = optional_text(state.pending);
    document["trying"] = optional_text(state.trying);
    document["confirmed"] = state.confirmed;
    document["bad"] = state.bad;
    document["maxSeq"] = state.max_seq;
    return json::to_pretty(document, json::TrailingNewline::yes);
}

base::Result<LiveState> parse_state_file(std::string_view text) {
    auto node = json::parse_strict(text);
    if (!node) {
        return base::fail(std::move(node.error()));
    }
    return json::decode_record(*node, "struct LiveState", [](json::RecordReader& r) {
        LiveState state;
        // The key names must match those written by state_file_text, since an unknown key is
        // ignored and its field would silently take the default.
        state.current = r.optional<std::string>("current");
        state.pending = r.optional<std::string>("pending");
        state.trying = r.optional<std::string>("trying");
        state.confirmed = r.optional_or<std::vector<std::string>>("confirmed", {});
        state.bad = r.optional_or<std::vector<std::string>>("bad", {});
        state.max_seq = r.optional_or<std::uint64_t>("maxSeq", 0);
        return state;
    });
}

LiveState LiveState::load(const fs::path& root) {
    auto text = base::read_file(state_file(root), kStateFileReadLimit);
    if (!text) {
        return {};
    }
    auto state = parse_state_file(*text);
    return state ? std::move(*state) : LiveState{};
}

base::Status LiveState::save(const fs::path& root) const {
    std::error_code error;
    fs::create_directories(root, error);
    // The error code decides, not the return value, which is also false when the directory already
    // exists.
    if (error) {
        return base::fail(base::os_error_text(error.value()));
    }
    if (auto written = base::try_write_file_atomic(state_file(root), state_file_text(*this)); !written) {
        return base::fail(base::os_error_text(written.error().error_number));
    }
    return {};
}

void LiveState::mark_confirmed(std::string_view build) {
    // Removing the build before appending it moves a repeated one to the newest place without a
    // duplicate: with A, B stored, confirming A gives B, A, and confirming C then gives A, C.
    std::erase(confirmed, build);
    confirmed.emplace_back(build);
    clear_if_equal(trying, build);
    keep_newest(confirmed, kMaxConfirmed);
}

void LiveState::mark_bad(std::string_view build) {
    if (!contains(bad, build)) {
        bad.emplace_back(build);
        keep_newest(bad, kMaxBad);
    }
    // Outside the check above, so a build already listed as bad still loses any role it has
    // regained.
    std::erase(confirmed, build);
    clear_if_equal(current, build);
    clear_if_equal(pending, build);
    clear_if_equal(trying, build);
}

bool LiveState::is_confirmed(std::string_view build) const { return contains(confirmed, build); }

bool LiveState::is_bad(std::string_view build) const { return contains(bad, build); }

std::mutex& live_state_lock() {
    // Created on first use, which the language makes thread-safe, so callers do not depend on the
    // initialisation order of globals.
    static std::mutex lock;
    return lock;
}

base::Result<bool> update_live_state(const fs::path& root, const std::function<bool(LiveState&)>& change) {
    const std::lock_guard hold(live_state_lock());
    LiveState state = LiveState::load(root);
    // Runs with the lock held, so `change` must not call update_live_state or clear_live; edits it
    // makes before returning false are discarded with the local value.
    const bool changed = change(state);
    if (changed) {
        if (auto saved = state.save(root); !saved) {
            return base::fail(std::move(saved.error()));
        }
    }
    return changed;
}

base::Result<bool> clear_live(const fs::path& root) {
    return update_live_state(root, [](LiveState& state) {
        // A build only on trial is not in use by anything the release service could withdraw.
        const bool dropped = state.current.has_value() || state.pending.has_value();
        // With only a pending build set, `trying` is cleared too, and returning true triggers the
        // save.
        if (dropped) {
            state.current.reset();
            state.pending.reset();
            state.trying.reset();
        }
        return dropped;
    });
}

}  // namespace live_update
