/*
 * Writes an image into a newly made folder and ties both to the lifetime of one object. The object
 * is built before the file is written, so its destructor also removes the folder when the write
 * fails. A non-empty folder_ marks an object that has something on disk to delete.
 */
#include "shell/gtk/private_image_file.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <utility>

#include "base/glib/glib_ptr.h"

namespace glib = base::glib;

namespace shell::gtk {

namespace {

// A fresh folder with mode 0700 under `parent`, or an empty text (and the reason in
// `error_number`) when it cannot be made.
std::string make_private_folder(const char* parent, int& error_number) {
    if (parent == nullptr || *parent == '\0') {
        error_number = ENOENT;
        return {};
    }
    const glib::OwnedText path(g_build_filename(parent, "kestrova-tray-XXXXXX", nullptr));
    // The six X's are replaced inside the buffer itself, so afterwards `path` holds the real
    // folder name.
    if (g_mkdtemp_full(path.get(), 0700) == nullptr) {
        error_number = errno;
        return {};
    }
    return path.get();
}

}  // namespace

base::Result<PrivateImageFile> PrivateImageFile::write(std::span<const std::uint8_t> bytes, std::string_view name) {
    int error_number = 0;
    std::string folder = make_private_folder(g_get_user_runtime_dir(), error_number);
    if (folder.empty()) {
        // Without XDG_RUNTIME_DIR the runtime folder is the cache folder, which may not exist.
        folder = make_private_folder(g_get_tmp_dir(), error_number);
    }
    if (folder.empty()) {
        return base::fail("no private folder for the tray image could be made: " +
                          std::string(g_strerror(error_number)));
    }
    PrivateImageFile file(std::move(folder), std::string(name));
    glib::Error error;
    const std::string path = file.path();
    const bool written = g_file_set_contents_full(path.c_str(), reinterpret_cast<const gchar*>(bytes.data()),
                                                  static_cast<gssize>(bytes.size()), G_FILE_SET_CONTENTS_NONE, 0600,
                                                  error.out()) != FALSE;
    if (!written) {
        return base::fail("the tray image could not be written to " + path + ": " + error.message());
    }
    return file;
}

// std::exchange leaves the source's folder_ empty for certain, which a plain move does not
// promise. Otherwise both objects could delete the same files.
PrivateImageFile::PrivateImageFile(PrivateImageFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), name_(std::exchange(other.name_, {})) {}

PrivateImageFile& PrivateImageFile::operator=(PrivateImageFile&& other) noexcept {
    if (this != &other) {
        // This object's own files must go first, since the next lines overwrite the path that
        // leads to them.
        delete_files();
        folder_ = std::exchange(other.folder_, {});
        name_ = std::exchange(other.name_, {});
    }
    return *this;
}

PrivateImageFile::~PrivateImageFile() { delete_files(); }

void PrivateImageFile::delete_files() {
    if (folder_.empty()) {
        return;
    }
    // The file goes before the folder, because g_rmdir removes only an empty one.
    g_remove(path().c_str());
    g_rmdir(folder_.c_str());
    folder_.clear();
}

}  // namespace shell::gtk
