#pragma once
// The data home: the per-user folder under which the program and its sidecar keep everything.
// It is decided once per process; the first decision also moves the folder of the program's
// earlier name (".dravenmill") to the current one (".kestrova").

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/process_environment.h"
#include "base/result.h"

namespace app::data_home {

inline constexpr std::string_view folder_name = ".kestrova";
inline constexpr std::string_view legacy_folder_name = ".dravenmill";
inline constexpr std::string_view conflict_suffix = ".from-kestrova";

using EnvLookup = base::EnvLookup;

// The data home of this process: computed by the first call (from the real environment,
// reporting to standard error), then the same value for every caller and thread.
std::filesystem::path home();

// What `home` computes: KESTROVA_HOME, then DRAVENMILL_HOME (each trimmed, used as given when
// not empty), else `resolve` below HOME, USERPROFILE or ".". A relative result is made absolute
// against the current folder, so that processes started elsewhere agree on it. The folder
// itself is not created.
std::filesystem::path compute(const EnvLookup& env, std::ostream& err);

// The data home below `base`, moving the legacy folder there to the current name (merging the
// two when both exist) and leaving a relative symbolic link at the legacy path. Failures are
// reported on `err`, one line each, and select the folder that remains usable.
std::filesystem::path resolve(const std::filesystem::path& base, std::ostream& err);

// Moves the whole content of folder `from` into folder `into`, merging folders present in
// both and renaming items that clash, then removes `from`. Stops at the first error.
base::Status merge_into(const std::filesystem::path& from, const std::filesystem::path& into);

}  // namespace app::data_home
