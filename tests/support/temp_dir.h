#pragma once
// A private folder for one test: created empty under the system's temporary folder, removed
// with everything in it when the object goes away.

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes a file below the folder, creating its parent folders; returns its full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;
    // The content of a file below the folder ("" when it cannot be read).
    std::string read(const std::filesystem::path& relative) const;

private:
    std::filesystem::path path_;
};

// Removes `path` and everything below it without ever following a symbolic link: a link is
// removed as a link, so cleaning up can never reach outside the folder.
void remove_tree(const std::filesystem::path& path);

}  // namespace support
