#pragma once
// Restarting the program in place: the same executable with its arguments, as a fresh image
// of this process. Nothing of the old image survives but the process id, the environment and
// the three standard streams.

#include <functional>
#include <string_view>

#include "base/result.h"

namespace shell::gtk {

// Marks every descriptor above 2 close-on-exec (close_range, else one by one from
// /proc/self/fd), so no file, socket or pipe of this run leaks into the next image.
void mark_descriptors_close_on_exec();

// Replaces the process with a fresh start of the program's executable (by the path it was
// started from, so an update installed in place starts), with the program name of
// /proc/self/cmdline and those of its arguments that `keep` accepts (all of them when `keep`
// is empty), in their order. Returns only on failure, with the reason.
base::Status relaunch_process(const std::function<bool(std::string_view)>& keep);

}  // namespace shell::gtk
