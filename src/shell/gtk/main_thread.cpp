// Main-thread posting on the GLib default main context, which the window shell's loop runs.

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "base/panic.h"
#include "shell/main_thread.h"

namespace glib = base::glib;

namespace shell {

namespace {

// One posted closure. The GSource owns it; `fn` is emptied when the loop ends so the closure's
// captures (and with them any waiter's sender) are released at once, even though the source
// itself stays attached to a context that will never run it.
struct PostedClosure {
    std::move_only_function<void()> fn;
};

struct Registry {
    std::mutex mutex;
    bool ended = false;
    std::unordered_set<PostedClosure*> pending;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

std::atomic<bool> main_thread_set{false};
std::atomic<std::thread::id> main_thread_id{};

std::atomic<std::uint64_t> last_application_life{0};
std::atomic<std::uint64_t> live_application{0};

[[noreturn]] void fatal(std::string message, const std::source_location& where) {
    // Reported through the crash hook (a crash report, the log), then ended at once: unwinding
    // from a destructor would only turn this into a less legible crash.
    base::report_panic(base::PanicInfo{where.file_name(), where.line(), where.column(), std::move(message)});
    std::abort();
}

// Takes the closure out of the registry; empty when it was already dropped.
std::move_only_function<void()> claim(PostedClosure* closure) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    if (shared.pending.erase(closure) == 0) {
        return nullptr;
    }
    return std::move(closure->fn);
}

gboolean run_posted(gpointer data) {
    if (auto fn = claim(static_cast<PostedClosure*>(data))) {
        fn();
    }
    return G_SOURCE_REMOVE;
}

// Runs after the closure ran, or when its source is destroyed without running (the context
// went away); either way the captures go now.
void destroy_posted(gpointer data) {
    auto* closure = static_cast<PostedClosure*>(data);
    auto unrun = claim(closure);
    delete closure;
}

// Registers `fn` and attaches `source` (made by the caller, not yet attached) to run it.
base::Status attach_posted(GSource* source, std::move_only_function<void()> fn) {
    if (!fn) {
        return base::fail("nothing to run on the main thread");
    }
    auto closure = std::make_unique<PostedClosure>(PostedClosure{std::move(fn)});
    bool refused = false;
    {
        auto& shared = registry();
        std::lock_guard lock(shared.mutex);
        refused = shared.ended;
        if (!refused) {
            shared.pending.insert(closure.get());
        }
    }
    if (refused) {
        return base::fail("the main loop has ended");  // the closure goes here, outside the lock
    }
    // Default priority, like the window system's own events, so posted work is not starved
    // by redraws; sources of equal priority run in the order they were attached.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, closure.release(), destroy_posted);
    g_source_set_static_name(source, "kestrova posted closure");
    g_source_attach(source, g_main_context_default());
    return {};
}

}  // namespace

void set_main_thread() {
    main_thread_id.store(std::this_thread::get_id());
    main_thread_set.store(true);
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.ended = false;
}

bool is_main_thread() {
    if (main_thread_set.load()) {
        return main_thread_id.load() == std::this_thread::get_id();
    }
    return gettid() == getpid();
}

std::size_t mark_main_loop_ended() {
    std::vector<std::move_only_function<void()>> dropped;
    {
        auto& shared = registry();
        std::lock_guard lock(shared.mutex);
        shared.ended = true;
        for (PostedClosure* closure : shared.pending) {
            dropped.push_back(std::move(closure->fn));
        }
        shared.pending.clear();
    }
    // Destroyed outside the lock: a capture's destructor may well post again (and be refused).
    return dropped.size();
}

std::size_t pending_main_closures() {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    return shared.pending.size();
}

base::Status post_to_main(std::move_only_function<void()> fn) {
    const glib::SourcePtr source(g_idle_source_new());
    return attach_posted(source.get(), std::move(fn));
}

base::Status post_to_main_after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> fn) {
    // Rounded up to whole milliseconds: the closure never runs before `delay` has passed.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    const glib::SourcePtr source(
        g_timeout_source_new(static_cast<guint>(std::clamp<std::int64_t>(milliseconds, 0, G_MAXUINT))));
    return attach_posted(source.get(), std::move(fn));
}

void run_on_main(std::move_only_function<void()> fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    // A failed post has already destroyed the closure, which is all that is left to do.
    (void)post_to_main(std::move(fn));
}

std::uint64_t current_application_life() { return live_application.load(); }

std::uint64_t begin_application_life() {
    const std::uint64_t life = ++last_application_life;
    live_application.store(life);
    return life;
}

void end_application_life(std::uint64_t life) {
    std::uint64_t expected = life;
    live_application.compare_exchange_strong(expected, 0);
}

void require_main_thread_teardown(std::string_view what, std::uint64_t life, std::source_location where) {
    if (!is_main_thread()) {
        fatal(std::string(what) + " was destroyed off the main thread", where);
    }
    if (life != 0 && live_application.load() != life) {
        fatal(std::string(what) + " was destroyed after its application had ended", where);
    }
}

}  // namespace shell
