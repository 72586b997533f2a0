#pragma once
// Brotli compression of the export's files, spread over the machine's cores.

#include <vector>

#include "base/result.h"
#include "config/ui_table_builder.h"
#include "export_files.h"

namespace embed_ui {

struct CompressSettings {
    int quality = 11;   // brotli 0..11
    unsigned jobs = 0;  // 0: one per core
};

// Reads and compresses every file; the result keeps the order of `files`.
base::Result<std::vector<config::UiTableFile>> compress_files(const std::vector<ExportFile>& files,
                                                              const CompressSettings& settings);

}  // namespace embed_ui
