#pragma once
// Writing a whole buffer to a descriptor.

#include <string_view>

namespace base {

// Writes every byte, resuming after interruptions and short writes. Returns 0, or the errno
// value of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace base
