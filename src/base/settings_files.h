#pragma once
// The folder the program's settings files share, and the one way they are written.

#include <filesystem>
#include <string_view>

#include "base/process_environment.h"
#include "base/result.h"

namespace base::settings_files {

// The data directory: TRELK_DATA_DIR trimmed of white space when it is set, valid UTF-8 and
// not blank; otherwise "data" inside the data home.
std::filesystem::path data_dir(const std::filesystem::path& data_home, const EnvLookup& env = process_env);

// `<data dir>/settings`: the folder of the settings files.
std::filesystem::path settings_dir(const std::filesystem::path& data_home, const EnvLookup& env = process_env);

// Writes `bytes` as the settings file `path`, in the way every settings file of the data
// directory is written: its folder created as needed, the file replaced atomically through its
// ".tmp" sibling. Fails with "failed creating {directory}: {error}" or "failed writing {path}:
// {error}", naming the ".tmp" file when it could not be written and `path` when the rename failed.
Status write_settings_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace base::settings_files
