#include "base/panic.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "base/thread.h"

namespace base {

std::string PanicInfo::describe() const {
    std::string text = "panicked at " + file + ":" + std::to_string(line) + ":" + std::to_string(column);
    if (message) {
        text += ":\n";
        text += *message;
    }
    return text;
}

Panic::Panic(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {}

void panic(std::string message, std::source_location where) {
    throw Panic(std::move(message), where);
}

namespace {

void default_hook(const PanicInfo& info) {
    const std::string text = "thread '" + current_thread_name() + "' " + info.describe() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The hook is copied out under the lock and run outside it, so hooks on several threads run
// at once and a hook may itself take or set the hook.
struct HookSlot {
    std::mutex mutex;
    std::shared_ptr<const PanicHook> hook;
};

HookSlot& hook_slot() {
    static HookSlot slot;
    return slot;
}

std::shared_ptr<const PanicHook> make_shared_hook(PanicHook hook) {
    return std::make_shared<const PanicHook>(hook ? std::move(hook) : PanicHook(default_hook));
}

std::shared_ptr<const PanicHook> installed_hook() {
    HookSlot& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.hook) {
        slot.hook = make_shared_hook(nullptr);
    }
    return slot.hook;
}

PanicInfo info_at(const std::source_location& where, std::optional<std::string> message) {
    return PanicInfo{where.file_name(), where.line(), where.column(), std::move(message)};
}

}  // namespace

PanicHook take_panic_hook() {
    HookSlot& slot = hook_slot();
    std::shared_ptr<const PanicHook> previous = make_shared_hook(nullptr);
    {
        std::lock_guard lock(slot.mutex);
        std::swap(previous, slot.hook);
    }
    return previous ? *previous : PanicHook(default_hook);
}

void set_panic_hook(PanicHook hook) {
    auto replacement = make_shared_hook(std::move(hook));
    HookSlot& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    slot.hook.swap(replacement);
    // The replaced hook is released after the lock, in case its captures do work on release.
}

void report_panic(const PanicInfo& info) noexcept {
    try {
        const auto hook = installed_hook();
        (*hook)(info);
    } catch (...) {
    }
}

PanicInfo panic_info_from_current_exception(std::source_location fallback) {
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return info_at(fallback, std::nullopt);
    }
    try {
        std::rethrow_exception(current);
    } catch (const Panic& fatal) {
        return info_at(fatal.where(), fatal.message());
    } catch (const std::exception& error) {
        return info_at(fallback, std::string(error.what()));
    } catch (...) {
        return info_at(fallback, std::nullopt);
    }
}

// glibc's cancellation unwind carries no exception object, so binding the handler's reference
// trips the sanitizer's null check although this is the documented way to let it pass. (The
// attribute in this spelling, which g++ and clang both read.)
__attribute__((no_sanitize("null"))) std::optional<PanicInfo> catch_panic(
    const std::function<void()>& fn, std::source_location where) {
    try {
        fn();
        return std::nullopt;
    } catch (abi::__forced_unwind&) {
        // pthread_cancel and pthread_exit unwind with this; swallowing it would abort.
        throw;
    } catch (...) {
        return panic_info_from_current_exception(where);
    }
}

bool run_reporting_panics(const std::function<void()>& fn, std::source_location where) {
    if (auto failure = catch_panic(fn, where)) {
        report_panic(*failure);
        return false;
    }
    return true;
}

int run_main_reporting_panics(const std::function<int()>& fn, std::source_location where) {
    int status = kPanicExitStatus;
    run_reporting_panics([&] { status = fn(); }, where);
    return status;
}

namespace {

std::terminate_handler previous_terminate = nullptr;
std::source_location terminate_location;
std::atomic<bool> terminating{false};

[[noreturn]] void report_then_terminate() {
    // Only the first thread to get here reports: a second terminate (say, from inside the hook)
    // goes straight to the previous handler.
    if (!terminating.exchange(true) && std::current_exception()) {
        report_panic(panic_info_from_current_exception(terminate_location));
    }
    if (previous_terminate) {
        previous_terminate();
    }
    std::abort();
}

}  // namespace

void install_terminate_handler(std::source_location where) {
    static std::once_flag once;
    std::call_once(once, [&] {
        terminate_location = where;
        previous_terminate = std::set_terminate(report_then_terminate);
    });
}

}  // namespace base
