#pragma once
// An image handed to another process by path (the tray host reads the icon from a folder it
// is told): written once into a fresh folder only this user can enter, under the user's
// runtime folder (else the temporary folder), and removed with the object.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell::gtk {

class PrivateImageFile {
public:
    // Writes `bytes` as "<folder>/<name>.png" (owner read and write only).
    static base::Result<PrivateImageFile> write(std::span<const std::uint8_t> bytes, std::string_view name);

    PrivateImageFile(PrivateImageFile&& other) noexcept;
    PrivateImageFile& operator=(PrivateImageFile&& other) noexcept;
    PrivateImageFile(const PrivateImageFile&) = delete;
    PrivateImageFile& operator=(const PrivateImageFile&) = delete;
    ~PrivateImageFile();

    const std::string& folder() const { return folder_; }
    // The file's name without its extension: an icon name within folder().
    const std::string& name() const { return name_; }
    std::string path() const { return folder_ + "/" + name_ + ".png"; }

private:
    PrivateImageFile(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
    void delete_files();

    std::string folder_;
    std::string name_;
};

}  // namespace shell::gtk
