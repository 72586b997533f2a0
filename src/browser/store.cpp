/*
 * Keeps named text entries as one file each, in two separate steps. store_path and
 * store_write_path check the request and build the path without touching the disk;
 * read_store_entry and write_store_entry then do the file work. A caller can therefore refuse a
 * bad request at once and run the disk step elsewhere. The disk step takes its path as given, and
 * a write does not check the size again, so the first step must come before it.
 */
#include "browser/store.h"

#include <cerrno>
#include <system_error>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/text.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStoreNameLimit = 32;

}  // namespace

bool is_valid_store_name(std::string_view name) {
    if (name.empty() || name.size() > kStoreNameLimit) {
        return false;
    }
    for (const char c : name) {
        // No dot, slash or null byte gets through, so a name cannot leave the folder. Without
        // capitals, no two names differ by case alone, which some file systems would treat as one
        // file.
        if ((c < 'a' || c > 'z') && c != '-') {
            return false;
        }
    }
    return true;
}

base::Result<fs::path> store_path(const fs::path& app_data, std::string_view name) {
    if (!is_valid_store_name(name)) {
        return base::fail("invalid store name");
    }
    // An empty folder would give the relative path "browser/<name>.json", which depends on the
    // working directory.
    if (app_data.empty()) {
        return base::fail("the application's data folder is unknown");
    }
    fs::path file = app_data / "browser" / name;
    // Appends to the last part; "/" would make ".json" a part of its own.
    file += ".json";
    return file;
}

base::Result<fs::path> store_write_path(const fs::path& app_data, std::string_view name, std::size_t data_size) {
    // The size comes first: an oversized entry is refused as such whatever its name.
    if (data_size > kStoreEntryLimit) {
        return base::fail("store entry too large");
    }
    return store_path(app_data, name);
}

base::Result<std::optional<std::string>> read_store_entry(const fs::path& file) {
    auto content = base::try_read_file(file, kStoreEntryLimit);
    if (!content) {
        const base::ReadError& error = content.error();
        // A missing "browser" folder gives ENOENT too, so a store not yet used reads as having no
        // entry. Other open errors stay errors, so that an unreadable entry is not mistaken for an
        // absent one.
        if (error.kind == base::ReadError::Kind::open && error.open.error_number == ENOENT) {
            return std::optional<std::string>();
        }
        if (error.kind == base::ReadError::Kind::too_large) {
            return base::fail("store entry too large");
        }
        return base::fail(error.os_message(kStoreEntryLimit));
    }
    if (!base::text::is_valid_utf8(*content)) {
        return base::fail("stream did not contain valid UTF-8");
    }
    return std::optional<std::string>(std::move(*content));
}

base::Status write_store_entry(const fs::path& file, std::string_view data) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    // Folders that already exist set no error, so repeated writes pass.
    if (error) {
        return base::fail(base::os_error_text(error.value()));
    }
    if (auto written = base::try_write_file_atomic(file, data); !written) {
        return base::fail(base::os_error_text(written.error().error_number));
    }
    return {};
}

base::Result<std::optional<std::string>> browser_store_read(const fs::path& app_data, std::string_view name) {
    auto path = store_path(app_data, name);
    if (!path) {
        return base::fail(std::move(path.error()));
    }
    return read_store_entry(*path);
}

base::Status browser_store_write(const fs::path& app_data, std::string_view name, std::string_view data) {
    auto path = store_write_path(app_data, name, data.size());
    if (!path) {
        return base::fail(std::move(path.error()));
    }
    return write_store_entry(*path, data);
}

}  // namespace browser_profile
