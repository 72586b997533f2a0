#pragma once
// A reply channel that keeps every answer delivered to it, for tests of calls and responders.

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

}  // namespace support
