#pragma once
// A reply channel that keeps every answer delivered to it, for tests of calls and responders.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge.h"

namespace support {

class RecordingChannel final : public shell::ReplyChannel {
public:
    explicit RecordingChannel(std::vector<shell::Answer>& answers) : answers_(answers) {}
    void deliver(shell::Answer answer) override { answers_.push_back(std::move(answer)); }

private:
    std::vector<shell::Answer>& answers_;
};

// The answers of calls that may be answered from any thread, read on the test's own.
class AnswerBox final : public shell::ReplyChannel {
public:
    void deliver(shell::Answer answer) override {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    std::vector<shell::Answer> answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<shell::Answer> answers_;
};

// A call of `name` with an empty payload from the main window's view; its answers go to `answers`.
inline shell::Call recorded_call(std::string name, std::vector<shell::Answer>& answers) {
    return shell::Call{.name = std::move(name),
                       .payload = nlohmann::json::object(),
                       .window_label = "main",
                       .webview_label = "main",
                       .responder = shell::Responder(std::make_shared<RecordingChannel>(answers))};
}

}  // namespace support
