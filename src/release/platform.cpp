/*
 * Joins "linux-" and the processor name chosen at compile time into a function-local static, so
 * the returned view stays valid after the call.
 */
#include "release/platform.h"

#include <string>

#include <fmt/format.h>

namespace release {
namespace {

constexpr std::string_view processor_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
#error "no platform name for this processor"
#endif
}

}  // namespace

std::string_view this_platform() {
    static const std::string name = fmt::format("linux-{}", processor_name());
    return name;
}

}  // namespace release
