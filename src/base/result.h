#pragma once
// Fallible operations return Result<T>: the value, or the plain sentence that tells the
// user (and the log) what went wrong.

#include <expected>
#include <string>
#include <utility>

namespace base {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

// Shorthand for the failure side: `return base::fail("main window not found");`
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace base
