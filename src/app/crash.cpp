/*
 * Writes a JSON report for a panic, or just logs it when the panicking thread is marked as
 * recovering. init_crash_reporting() installs a hook that finds the data folder, writes the report
 * and then calls the hook that was there before. The mark is a thread-local flag held by
 * RecoveringScope, so the scope must still be open, on the same thread, while the hook runs.
 */
#include "app/crash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/data_home.h"
#include "app/version.h"
#include "base/log.h"

namespace app::crash {

namespace {

// Kept per thread, so a recovery on one thread does not hide a panic on another.
thread_local bool recovering = false;

struct DataHomeSlot {
    std::mutex mutex;
    std::optional<std::filesystem::path> value;
};

DataHomeSlot& data_home_slot() {
    static DataHomeSlot slot;
    return slot;
}

// Whole units since the epoch; a clock before 1970 reads 0.
template <class Unit>
std::uint64_t since_epoch(std::chrono::system_clock::time_point now) {
    const auto count = std::chrono::duration_cast<Unit>(now.time_since_epoch()).count();
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

// The whole text, retrying short writes; false on any failure.
bool write_new_file(const std::filesystem::path& file, std::string_view content) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as a failure; retrying it could loop without end.
        if (written <= 0) {
            ok = false;
            break;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    // close() comes first in the condition so that the descriptor is released even after a failed
    // write.
    return ::close(fd) == 0 && ok;
}

}  // namespace

std::string report_json(const std::string& id, std::chrono::system_clock::time_point created,
                        const base::PanicInfo& info) {
    nlohmann::ordered_json report;
    report["id"] = id;
    report["kind"] = "panic";
    // Seconds since the epoch followed by "Z", not a calendar date: 1700000000 seconds give
    // "1700000000Z".
    report["createdAt"] = std::to_string(since_epoch<std::chrono::seconds>(created)) + "Z";
    report["appVersion"] = std::string(kAppVersion);
    report["os"] = "linux";
    report["arch"] = "x86_64";
    report["signature"] = "panic";
    report["stack"] = info.describe();
    // A message is arbitrary bytes; invalid UTF-8 is replaced rather than failing the report.
    return report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write_crash_report(const std::filesystem::path& data_home, const base::PanicInfo& info,
                        const Clock& clock) {
    const std::filesystem::path folder = data_home / "crashes";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Gives up without an error, as the caller is already handling a panic.
    if (error || !std::filesystem::is_directory(folder, error)) {
        return;
    }
    // The id is the time in hexadecimal nanoseconds: 255 gives "panic-ff" and the file
    // "panic-ff.json".
    const std::string id = fmt::format("panic-{:x}", since_epoch<std::chrono::nanoseconds>(clock()));
    const std::string line = report_json(id, clock(), info) + "\n";
    write_new_file(folder / (id + ".json"), line);
    // Removed whether or not the report could be written; a marker that does not exist is no
    // error.
    std::filesystem::remove(folder / ".last-clean-exit", error);
}

base::PanicHook make_crash_hook(std::function<std::filesystem::path()> data_home, Clock clock,
                                base::PanicHook previous) {
    return [data_home = std::move(data_home), clock = std::move(clock),
            previous = std::move(previous)](const base::PanicInfo& info) {
        try {
            if (is_recovering()) {
                base::log::warn("crash", "recovered from panic: {}", info.describe());
            } else {
                write_crash_report(data_home(), info, clock);
            }
        } catch (...) {
            // The previous hook runs whatever happened here.
        }
        if (previous) {
            previous(info);
        }
    };
}

std::optional<std::filesystem::path> stored_data_home() {
    DataHomeSlot& slot = data_home_slot();
    std::lock_guard lock(slot.mutex);
    return slot.value;
}

void init_crash_reporting(std::optional<std::filesystem::path> data_home, std::source_location where) {
    if (data_home) {
        DataHomeSlot& slot = data_home_slot();
        std::lock_guard lock(slot.mutex);
        // The first folder given is kept; later calls do not replace it.
        if (!slot.value) {
            slot.value = std::move(data_home);
        }
    }
    // Runs at the time of the panic, so it sees the folder stored by then and falls back to the
    // default home when there is none.
    auto base_folder = [] {
        if (auto stored = stored_data_home()) {
            return *stored;
        }
        return data_home::home();
    };
    base::set_panic_hook(make_crash_hook(base_folder, [] { return std::chrono::system_clock::now(); },
                                         base::take_panic_hook()));
    base::install_terminate_handler(where);
}

bool is_recovering() { return recovering; }

namespace detail {

// Saving the old value lets scopes nest: when an inner one ends, the flag stays true for the outer
// one.
RecoveringScope::RecoveringScope() : saved_(recovering) { recovering = true; }

RecoveringScope::~RecoveringScope() { recovering = saved_; }

// The text returned is the panic's message, or "panic" when it has none.
std::string recover(const base::PanicInfo& info) {
    base::report_panic(info);
    return info.message.value_or("panic");
}

}  // namespace detail

}  // namespace app::crash
