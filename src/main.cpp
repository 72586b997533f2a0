// Process entry: the start-up sequence under the fatal-error hook, so that a fatal error during
// start-up leaves a crash report and ends the process with status 101.

#include <string>
#include <vector>

#include "app/startup.h"
#include "base/panic.h"
#include "base/process.h"

int main(int argc, char** argv) {
    // The program's path, read before anything (an update among it) can move the install folder.
    (void)base::current_executable_path();
    std::vector<std::string> arguments(argv, argv + argc);
    return base::run_main_reporting_panics([&] { return app::run(std::move(arguments)); });
}
