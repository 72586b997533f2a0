#pragma once
// A benchmark's measurement inside an application of its own, run on the main loop.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/result.h"
#include "shell/application.h"

namespace bench {

// Runs `measure(app)` in a new application named for `name`; false, with the reason on
// standard error, when it could not run or the measurement failed.
template <class Measure>
bool measure_in_application(const std::string& name, Measure measure) {
    auto created = shell::Application::create({"com.kestrova.bench." + name + ".p" + std::to_string(getpid()), {"bench"}});
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        return false;
    }
    base::Status outcome;
    const int status = (*created)->run(
        [&](shell::Application& app) -> base::Status {
            outcome = measure(app);
            app.exit(0);
            return {};
        },
        {});
    if (status != 0 || !outcome) {
        std::fprintf(stderr, "measurement failed: %s\n", outcome ? "the application did not run" : outcome.error().c_str());
        return false;
    }
    return true;
}

}  // namespace bench
