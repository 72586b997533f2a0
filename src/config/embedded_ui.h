#pragma once
// The provider of the user-interface files compiled into the program: the web export, each
// file kept as one brotli stream and decompressed afresh on every request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ui_table.h"
#include "shell/assets.h"

namespace config {

class EmbeddedUi final : public shell::AssetProvider {
public:
    // The table compiled into this program.
    EmbeddedUi();
    // Any table; its data must outlive the provider.
    explicit EmbeddedUi(UiTable table);

    // Every entry, with its compressed stream.
    void iterate(const shell::AssetVisitor& visit) const override;
    // The embedded pages need no hash sources.
    std::vector<shell::CspHash> csp_hashes(std::string_view html_path) const override;

    std::size_t size() const { return table_.entries.size(); }

protected:
    // The decompressed file; nothing when the key is absent or its stream is damaged.
    std::optional<std::string> load(std::string_view key) const override;

private:
    UiTable table_;
};

}  // namespace config
