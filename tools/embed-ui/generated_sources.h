#pragma once
// Writes a laid-out table as sources of the program: the streams as one binary blob pulled in
// by an assembler ".incbin" (a C array initialiser of 12 MB would take minutes to compile), and
// the index as a small C++ file.

#include <filesystem>

#include "base/result.h"
#include "config/ui_table_builder.h"

namespace embed_ui {

inline constexpr const char* kBlobFile = "embedded_ui_blob.bin";
inline constexpr const char* kAssemblyFile = "embedded_ui_blob.S";
inline constexpr const char* kIndexFile = "embedded_ui_index.cpp";

// Writes the three files into `folder` (created when missing). A file whose content is already
// what it would be is left untouched, so an unchanged export rebuilds nothing.
base::Status write_generated_sources(const config::BuiltUiTable& table,
                                     const std::filesystem::path& folder);

}  // namespace embed_ui
