#pragma once
// The process's start-up sequence, from the data home to the window shell's event loop.

#include <vector>
#include <string>

namespace app {

// Runs the program with its command line (program name first) and returns the exit status.
// A second launch hands its arguments to the running instance and returns 0 at once.
int run(std::vector<std::string> arguments);

}  // namespace app
