/*
 * Starts named pthreads and tracks how they end. The starter fills one shared record, and both the
 * returned handle and the new thread hold a reference, so it lasts until the later of the two lets
 * go. The new thread takes the body out of the record, runs it under the panic reporter and notes
 * a failure there, which join reads once the thread is over. A handle that still owns its thread
 * detaches it when dropped or overwritten.
 */
#include "base/thread.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "base/panic.h"

namespace base {

namespace detail {

struct ThreadShared {
    std::string name;
    std::function<void()> body;
    std::source_location where;
    std::atomic<bool> failed{false};
};

}  // namespace detail

namespace {

// The name the thread was started with, untruncated; unset on threads we did not start.
thread_local std::optional<std::string> started_name;

// Linux keeps 15 bytes of a thread's name. Cut there (and at any NUL), without splitting a
// UTF-8 sequence so tools that show the name see valid text.
std::string kernel_thread_name(std::string_view name) {
    constexpr std::size_t kMaxBytes = 15;
    name = name.substr(0, name.find('\0'));
    if (name.size() <= kMaxBytes) {
        return std::string(name);
    }
    std::size_t cut = kMaxBytes;
    // `name[cut]` is the first byte dropped; while it is a UTF-8 continuation byte, the cut moves
    // back towards the start of its character. With 14 ASCII letters and then a two-byte "é", byte
    // 15 is a continuation, so the cut falls to 14 and the whole "é" goes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return std::string(name.substr(0, cut));
}

void* thread_entry(void* raw) {
    std::shared_ptr<detail::ThreadShared> shared;
    {
        // The argument is a heap-allocated shared_ptr that this thread owns from here on; its
        // reference moves to the stack and the empty shell is freed.
        auto* handed_over = static_cast<std::shared_ptr<detail::ThreadShared>*>(raw);
        shared = std::move(*handed_over);
        delete handed_over;
    }
    started_name = shared->name.empty() ? std::string("<unnamed>") : shared->name;
    if (!shared->name.empty()) {
        pthread_setname_np(pthread_self(), kernel_thread_name(shared->name).c_str());
    }
    // Taken out of the shared record so the body's captures are released on this thread when
    // it ends, whether or not anyone still holds the handle.
    std::function<void()> body = std::move(shared->body);
    if (!run_reporting_panics(body, shared->where)) {
        shared->failed = true;
    }
    return nullptr;
}

// pthread wants a page multiple of at least the system minimum.
Result<std::size_t> usable_stack_size(std::size_t requested) {
    const long page_value = sysconf(_SC_PAGESIZE);
    const std::size_t page = page_value > 0 ? static_cast<std::size_t>(page_value) : 4096;
    const auto minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    const std::size_t size = requested < minimum ? minimum : requested;
    // The rounding below adds page - 1, which could wrap for a size this close to the maximum.
    // With 4096-byte pages, a size of 20000 gives 24095 / 4096 = 5 pages, so 20480 bytes.
    if (size > std::numeric_limits<std::size_t>::max() - page) {
        return fail(os_error_text(EINVAL));
    }
    return (size + page - 1) / page * page;
}

}  // namespace

Thread::Thread(pthread_t handle, std::shared_ptr<detail::ThreadShared> shared)
    : handle_(handle), shared_(std::move(shared)) {}

// A moved-from optional still holds its value, so the handle is exchanged for nullopt; otherwise
// both objects would detach the same thread.
Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, std::nullopt)), shared_(std::move(other.shared_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // The thread held so far is let go first, since overwriting its handle would leave it
        // neither joined nor detached.
        detach();
        handle_ = std::exchange(other.handle_, std::nullopt);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

Thread::~Thread() { detach(); }

const std::string& Thread::name() const noexcept {
    static const std::string none;
    return shared_ ? shared_->name : none;
}

Status Thread::join() {
    if (!handle_) {
        return fail("the thread was already joined or detached");
    }
    if (const int error = pthread_join(*handle_, nullptr); error != 0) {
        return fail(os_error_text(error));
    }
    // Cleared before the failure check, so the destructor can't detach a thread that is already
    // joined, whichever result is returned.
    handle_.reset();
    if (shared_->failed) {
        return fail("thread '" + shared_->name + "' ended with a fatal error");
    }
    return {};
}

void Thread::detach() noexcept {
    if (handle_) {
        pthread_detach(*handle_);
        handle_.reset();
    }
}

Result<Thread> start_thread(std::string name, std::function<void()> body, ThreadOptions options,
                            std::source_location where) {
    auto shared = std::make_shared<detail::ThreadShared>();
    shared->name = std::move(name);
    shared->body = std::move(body);
    shared->where = where;

    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) {
        return fail(os_error_text(error));
    }
    struct AttributesGuard {
        pthread_attr_t* attributes;
        ~AttributesGuard() { pthread_attr_destroy(attributes); }
    } guard{&attributes};

    if (options.stack_size) {
        auto size = usable_stack_size(*options.stack_size);
        if (!size) {
            return fail(size.error());
        }
        if (const int error = pthread_attr_setstacksize(&attributes, *size); error != 0) {
            return fail(os_error_text(error));
        }
    }

    // pthread_create passes a single raw pointer, so the reference travels in a heap copy. The new
    // thread deletes it; if none was created, the error branch does.
    auto* handed_over = new std::shared_ptr<detail::ThreadShared>(shared);
    pthread_t handle{};
    if (const int error = pthread_create(&handle, &attributes, thread_entry, handed_over); error != 0) {
        delete handed_over;
        return fail(os_error_text(error));
    }
    return Thread(handle, std::move(shared));
}

std::string current_thread_name() {
    if (started_name) {
        return *started_name;
    }
    // On Linux only the process's first thread has a thread id equal to the process id.
    if (gettid() == getpid()) {
        return "main";
    }
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0 && buffer[0] != '\0') {
        return buffer;
    }
    return "<unnamed>";
}

}  // namespace base
