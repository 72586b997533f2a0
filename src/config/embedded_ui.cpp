/*
 * Serves files from a table of compressed streams: load finds the entry for a key and decodes it
 * with its recorded size, keeping no decoded copy, while iterate passes the streams on still
 * compressed, in table order.
 */
#include "config/embedded_ui.h"

#include "config/ui_table_decode.h"

namespace config {

EmbeddedUi::EmbeddedUi() : table_(compiled_ui_table()) {}

EmbeddedUi::EmbeddedUi(UiTable table) : table_(table) {}

std::optional<std::string> EmbeddedUi::load(std::string_view key) const {
    const UiTableEntry* entry = table_.find(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return decode_ui_stream(table_.stream(*entry), entry->decoded_size);
}

void EmbeddedUi::iterate(const shell::AssetVisitor& visit) const {
    for (const UiTableEntry& entry : table_.entries) {
        visit(entry.key, table_.stream(entry));
    }
}

std::vector<shell::CspHash> EmbeddedUi::csp_hashes(std::string_view) const { return {}; }

}  // namespace config
