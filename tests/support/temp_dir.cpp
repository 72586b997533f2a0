/*
 * Makes a uniquely named folder in the constructor and deletes its tree in the destructor; `write`
 * and `read` resolve their paths against it in between.
 */
#include "support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/remove_tree.h"

namespace support {

void remove_tree(const std::filesystem::path& path) {
    (void)base::remove_tree(path, {.restore_owner_rights = true});
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
    // mkdtemp puts the real name into the string's own buffer. If it fails, the throw leaves no
    // object, so the destructor does not run.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "could not create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    remove_tree(path_);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view content) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("could not write " + file.string());
    }
    return file;
}

std::string TempDir::read(const std::filesystem::path& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    std::ostringstream content;
    // A file that did not open yields no characters, which leaves the result the same as for an
    // empty file.
    content << in.rdbuf();
    return content.str();
}

}  // namespace support
