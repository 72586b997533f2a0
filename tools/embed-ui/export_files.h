#pragma once
// The files of a web export, each with the key the program will look it up by.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace embed_ui {

struct ExportFile {
    std::string key;  // "/" + the path below the export folder, "/"-separated, UTF-8
    std::filesystem::path path;
};

// Every regular file below `folder` (symbolic links to files included, linked folders not
// entered), sorted by key. Fails on a name that is not UTF-8 or a key that occurs twice.
base::Result<std::vector<ExportFile>> list_export_files(const std::filesystem::path& folder);

}  // namespace embed_ui
