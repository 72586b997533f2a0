#pragma once
// Start-up marks: where the time of a start goes, step by step, in the program's log.

#include <string_view>

namespace base::log {

// Milliseconds since the kernel started this process, so that loading the program and its
// libraries counts too (a steady clock taken at the first call stands in where that time cannot
// be read).
double ms_since_process_start();

// One step of the start-up, "<step> at <ms> ms since start" at debug level with the target
// "startup", so that a slower start shows which step grew. Marks made before the first init()
// are kept and written by it, with the time they were made.
void mark(std::string_view step);

}  // namespace base::log
