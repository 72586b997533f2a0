#pragma once
// A test that starts a copy of its own program as a child names, in this environment variable,
// the part the child plays; the child's test skips itself when the variable is not set.

namespace support {

inline constexpr const char* kChildRoleVariable = "KESTROVA_TEST_ROLE";

}  // namespace support
