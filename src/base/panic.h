#pragma once
// Fatal errors. A fatal error is an exception that escapes to the top of a thread (or our own
// fatal assertion, `panic`). One process-wide hook sees every fatal error on the failing thread
// before that thread ends, so a crash report can be written wherever the error happens.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace base {

// Where a fatal error happened and what it said.
struct PanicInfo {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::optional<std::string> message;

    // "panicked at <file>:<line>:<column>", then ":\n<message>" when there is a message.
    std::string describe() const;
};

// Thrown by `panic`: carries its message and the place that raised it.
class Panic : public std::exception {
public:
    Panic(std::string message, std::source_location where);

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }

private:
    std::string message_;
    std::source_location where_;
};

// Our own fatal assertion: unwinds the current thread as a fatal error.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

using PanicHook = std::function<void(const PanicInfo&)>;

// Removes the installed hook and returns it, leaving the default hook in place. The default
// hook writes "thread '<name>' panicked at ...\n" to standard error.
PanicHook take_panic_hook();

// Installs `hook` for every thread; an empty function restores the default hook.
void set_panic_hook(PanicHook hook);

// Runs the installed hook on the calling thread. Never throws: an exception from inside the
// hook is swallowed, since a failing report must not turn into a second fatal error.
void report_panic(const PanicInfo& info) noexcept;

// Describes the exception being handled; call it from inside a catch block. A Panic gives its
// own location and message, a std::exception gives `fallback` and what(), anything else (or no
// active exception) gives `fallback` and no message.
PanicInfo panic_info_from_current_exception(std::source_location fallback);

// Runs `fn`; an escaping exception is caught and described, not reported. Thread cancellation
// is never caught. Returns the description, or nothing when `fn` completed.
std::optional<PanicInfo> catch_panic(const std::function<void()>& fn,
                                     std::source_location where = std::source_location::current());

// Runs `fn`; an escaping exception is reported through the hook and swallowed. Returns whether
// `fn` completed.
bool run_reporting_panics(const std::function<void()>& fn,
                          std::source_location where = std::source_location::current());

// Exit status of a process whose entry ended with a fatal error.
inline constexpr int kPanicExitStatus = 101;

// For the process entry: returns fn's status, or kPanicExitStatus after reporting a fatal error.
int run_main_reporting_panics(const std::function<int()>& fn,
                              std::source_location where = std::source_location::current());

// Makes std::terminate report the active exception through the hook before the previous
// terminate handler runs (which aborts), so an exception thrown through a noexcept boundary,
// such as out of a C callback, still leaves a report. Installing twice has no further effect.
void install_terminate_handler(std::source_location where = std::source_location::current());

}  // namespace base
