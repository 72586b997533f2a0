#pragma once
// Live states given field by field, for tests that write a state file or expect one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live/live_state.h"

namespace support {

inline live_update::LiveState make_live_state(std::optional<std::string> current, std::optional<std::string> pending,
                                              std::optional<std::string> trying, std::vector<std::string> confirmed,
                                              std::vector<std::string> bad, std::uint64_t max_seq) {
    return live_update::LiveState{std::move(current),   std::move(pending), std::move(trying),
                                  std::move(confirmed), std::move(bad),     max_seq};
}

}  // namespace support
