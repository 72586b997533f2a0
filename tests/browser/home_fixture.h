#pragma once
// A home folder of its own for download tests: HOME points into a temporary folder, and the
// environment holds only what a test puts there.

#include <filesystem>
#include <map>
#include <string>

#include "base/process_environment.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace browser_test {

struct Home {
    support::TempDir root;
    std::filesystem::path home = root / "home";
    std::filesystem::path downloads = home / "Downloads";
    std::map<std::string, std::string> variables{{"HOME", home.string()}};

    Home() { std::filesystem::create_directories(downloads); }

    base::EnvLookup env() const { return support::environment(variables); }
};

}  // namespace browser_test
