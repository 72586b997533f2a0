#pragma once
// The system's text for an error number, worded the way the program's messages quote it.

#include <string>

namespace base {

// "No such file or directory (os error 2)".
std::string os_error_text(int error);

}  // namespace base
