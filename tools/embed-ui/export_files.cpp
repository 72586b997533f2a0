/*
 * Walks a folder recursively and pairs each regular file with a lookup key built from its path
 * relative to that folder. A bad name, a repeated key or a failed walk yields an error instead of
 * a partial list.
 */
#include "export_files.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"

namespace embed_ui {
namespace fs = std::filesystem;

namespace {

base::Result<std::string> key_of(const fs::path& folder, const fs::path& file) {
    std::string key;
    // With folder /web and file /web/assets/app.js the parts are assets and app.js, which gives
    // the key /assets/app.js.
    for (const fs::path& part : file.lexically_relative(folder)) {
        const std::string& name = part.native();
        if (!base::text::is_valid_utf8(name)) {
            return base::fail("the name \"" + base::text::from_utf8_lossy(name) + "\" of " +
                              base::text::from_utf8_lossy(file.native()) +
                              " is not valid UTF-8; rename the file");
        }
        key += '/';
        key += name;
    }
    return key;
}

}  // namespace

base::Result<std::vector<ExportFile>> list_export_files(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return base::fail("the web export folder " + folder.string() + " does not exist");
    }
    std::vector<ExportFile> files;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        // A separate code keeps a failed type check on one entry from ending the walk, since the
        // loop stops on error.
        std::error_code type_error;
        if (!walk->is_regular_file(type_error)) {
            continue;
        }
        auto key = key_of(folder, walk->path());
        if (!key) {
            return base::fail(std::move(key.error()));
        }
        files.push_back(ExportFile{std::move(*key), walk->path()});
    }
    // A failed open or step also ends the loop, so this check is what tells it from a finished
    // walk.
    if (error) {
        return base::fail("cannot read the web export folder " + folder.string() + ": " +
                          error.message());
    }
    // Sorting must come first because adjacent_find compares only neighbours; it also removes the
    // unspecified order of directory iteration.
    std::ranges::sort(files, {}, &ExportFile::key);
    const auto twice = std::ranges::adjacent_find(files, {}, &ExportFile::key);
    if (twice != files.end()) {
        return base::fail("two files of the web export have the key \"" + twice->key + "\"");
    }
    return files;
}

}  // namespace embed_ui
