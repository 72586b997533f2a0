/*
 * Turns one trimmed output line into a typed record in two steps, strict JSON parsing and then
 * field decoding; a failure in either gives none and drops the error.
 */
#include "backend/ready_line.h"

#include "base/json_decode.h"
#include "base/json_reader.h"
#include "base/text.h"

namespace backend {

std::string_view trim_output_line(std::string_view line) { return base::text::trim(line); }

std::optional<DesktopBackendReadyLine> read_ready_line(std::string_view trimmed_line) {
    const auto node = base::json::parse_strict(trimmed_line);
    if (!node) {
        return std::nullopt;
    }
    // Only "type" is required, and its value is not checked here, so a record of another type
    // decodes too and the caller must ask is_ready(). A missing "coreReady" counts as false.
    auto record = base::json::decode_record(*node, "struct DesktopBackendReadyLine", [](base::json::RecordReader& r) {
        DesktopBackendReadyLine line;
        line.type = r.required<std::string>("type");
        line.endpoint = r.optional<std::string>("endpoint");
        line.ws_endpoint = r.optional<std::string>("wsEndpoint");
        line.pid = r.optional<std::uint64_t>("pid");
        line.mode = r.optional<std::string>("mode");
        line.build = r.optional<std::string>("build");
        line.core_ready = r.optional_or<bool>("coreReady", false);
        return line;
    });
    if (!record) {
        return std::nullopt;
    }
    return std::move(*record);
}

}  // namespace backend
