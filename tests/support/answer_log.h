#pragma once
// Answers to calls, delivered from any thread and kept in arrival order, for tests of commands
// that answer now or later from a task.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "shell/bridge.h"

namespace support {

class AnswerLog {
public:
    // A responder whose answer lands here.
    shell::Responder responder() { return shell::Responder(std::make_shared<Channel>(*this)); }

    // The answers once there are `count` of them, or those there are after a long wait.
    std::vector<shell::Answer> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_.size() >= count; });
        return answers_;
    }
    std::vector<shell::Answer> now() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    struct Channel final : shell::ReplyChannel {
        explicit Channel(AnswerLog& owner) : owner_(owner) {}
        void deliver(shell::Answer answer) override {
            std::lock_guard lock(owner_.mutex_);
            owner_.answers_.push_back(std::move(answer));
            owner_.changed_.notify_all();
        }
        AnswerLog& owner_;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<shell::Answer> answers_;
};

}  // namespace support
