#pragma once
// Named pipes where a reader expects a file. A reader that opens one the ordinary way waits in
// open() until something writes to it, which is forever; the readers under test must refuse it
// at once instead.
//
//   support::make_named_pipe(home / "data/settings/updater.json");
//   const auto settings = support::returns_despite_pipe(pipe, [&] { return read_settings(home); });

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace support {

// A named pipe at `path` (its folders are created); nothing ever writes to it.
inline void make_named_pipe(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// Lets go of whoever waits in open() on `pipe`: a pipe opened read-write never blocks, and
// releases a waiting reader or writer.
inline void release_pipe_waiters(const std::filesystem::path& pipe) {
    const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        ::close(writer);
    }
}

// Releases a reader still waiting on `pipe` after a long while, for readers that must run on
// the test's own thread (the main loop's), where returns_despite_pipe cannot move them. The
// test checks released() afterwards: a reader that never waited leaves it false.
class PipeRelease {
  public:
    explicit PipeRelease(std::filesystem::path pipe)
        : pipe_(std::move(pipe)), watcher_([this] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(30), [this] { return disarmed_; })) {
                  released_ = true;
                  release_pipe_waiters(pipe_);
              }
          }) {}
    ~PipeRelease() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_one();
        watcher_.join();
    }
    PipeRelease(const PipeRelease&) = delete;
    PipeRelease& operator=(const PipeRelease&) = delete;

    // Whether a reader had to be released.
    bool released() const { return released_; }

  private:
    std::filesystem::path pipe_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::atomic<bool> released_ = false;
    std::thread watcher_;
};

// Runs `read` and returns what it returned. A reader still waiting on `pipe` after a long
// while is released by opening the pipe's writing end, and the test fails: the point is that
// it never waits at all.
template <class Read>
auto returns_despite_pipe(const std::filesystem::path& pipe, Read read) -> decltype(read()) {
    std::packaged_task<decltype(read())()> task(std::move(read));
    auto outcome = task.get_future();
    std::thread reader(std::move(task));
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the reader waited on the named pipe " << pipe;
        release_pipe_waiters(pipe);
    }
    reader.join();
    return outcome.get();
}

}  // namespace support
