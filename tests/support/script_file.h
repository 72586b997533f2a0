#pragma once
// Small /bin/sh programs written for one test: fake sidecars and the like.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace support {

// Gives the file the usual permissions of a program (rwxr-xr-x).
inline void make_executable(const std::filesystem::path& path) {
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                           perms::others_exec);
}

// Writes "#!/bin/sh" and `body` to `name` in `dir`, executable; returns its path.
inline std::filesystem::path write_script(const TempDir& dir, const std::filesystem::path& name, std::string_view body) {
    const auto path = dir.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
    make_executable(path);
    return path;
}

}  // namespace support
