#pragma once
// Crash reports. Every fatal error of every thread leaves a one-line JSON report in the data
// home's "crashes" folder, except inside catch_recoverable_panic (used around native dialogs),
// where it only becomes a warning in the log and a failure message for the caller.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <type_traits>
#include <utility>

#include "base/panic.h"
#include "base/result.h"

namespace app::crash {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Keeps `data_home` as the reports' base folder (the first value given wins; without one, the
// data home is looked up when a report is written), then installs the crash hook, which runs
// the hook it replaces after its own work. Also makes std::terminate report through the hook;
// an exception that ends the process there without a location of its own is reported at `where`.
void init_crash_reporting(std::optional<std::filesystem::path> data_home,
                          std::source_location where = std::source_location::current());

// The folder given to the first init_crash_reporting call that had one.
std::optional<std::filesystem::path> stored_data_home();

// The crash hook: on a thread inside catch_recoverable_panic it logs a warning (target "crash")
// and writes nothing; elsewhere it writes a report below `data_home()`. Then it calls
// `previous`. Never throws.
base::PanicHook make_crash_hook(std::function<std::filesystem::path()> data_home, Clock clock,
                                base::PanicHook previous);

// Writes "<data home>/crashes/panic-<nanoseconds in hex>.json" and deletes the clean-exit
// marker beside it. Every failure is ignored: a report must never fail the program further.
void write_crash_report(const std::filesystem::path& data_home, const base::PanicInfo& info,
                        const Clock& clock);

// The report's JSON text (one line, no line feed).
std::string report_json(const std::string& id, std::chrono::system_clock::time_point created,
                        const base::PanicInfo& info);

// Whether the calling thread is inside catch_recoverable_panic.
bool is_recovering();

namespace detail {

// Sets the thread's recovering flag for its lifetime and puts back the value it found, so
// nested wrappers leave the outer value in place.
class RecoveringScope {
public:
    RecoveringScope();
    ~RecoveringScope();
    RecoveringScope(const RecoveringScope&) = delete;
    RecoveringScope& operator=(const RecoveringScope&) = delete;

private:
    bool saved_;
};

// Reports `info` through the hook and returns the caller's failure message.
std::string recover(const base::PanicInfo& info);

}  // namespace detail

// Runs `f` on this thread. A fatal error inside it is logged as a warning instead of written
// as a report, and becomes the failure: the error's own text (a panic's message or what()),
// else "panic".
template <class F>
auto catch_recoverable_panic(F&& f, std::source_location where = std::source_location::current())
    -> base::Result<std::invoke_result_t<F&>> {
    using Value = std::invoke_result_t<F&>;
    const detail::RecoveringScope recovering;
    if constexpr (std::is_void_v<Value>) {
        if (auto failure = base::catch_panic([&] { std::invoke(f); }, where)) {
            return base::fail(detail::recover(*failure));
        }
        return {};
    } else {
        std::optional<Value> value;
        if (auto failure = base::catch_panic([&] { value.emplace(std::invoke(f)); }, where)) {
            return base::fail(detail::recover(*failure));
        }
        return std::move(*value);
    }
}

}  // namespace app::crash
