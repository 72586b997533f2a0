#pragma once
// Restarting the program in place: the same executable with the same arguments, as a fresh
// image of this process. Nothing of the old image survives but the process id, the
// environment and the three standard streams.

#include "base/result.h"

namespace shell::gtk {

// Marks every descriptor above 2 close-on-exec (close_range, else one by one from
// /proc/self/fd), so no file, socket or pipe of this run leaks into the next image.
void mark_descriptors_close_on_exec();

// Replaces the process with a fresh start of the program's executable (by the path it was
// started from, so an update installed in place starts) and the arguments of
// /proc/self/cmdline. Returns only on failure, with the reason.
base::Status relaunch_process();

}  // namespace shell::gtk
