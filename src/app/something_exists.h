#pragma once
// Whether anything at all stands at a path: a file, a folder, a device, whatever a link leads to.

#include <sys/stat.h>

#include <filesystem>

namespace app {

inline bool something_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace app
