#pragma once
// The lines the backend sidecar prints on its standard output: JSON records, of which those of
// type "ready" tell that it is up, which build it runs and where it can be reached.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

struct DesktopBackendReadyLine {
    std::string type;
    std::optional<std::string> endpoint;
    std::optional<std::string> ws_endpoint;
    std::optional<std::uint64_t> pid;  // read, not used: the process is known by its own handle
    std::optional<std::string> mode;   // read, not used
    std::optional<std::string> build;
    bool core_ready = false;

    // Only the exact, case-sensitive type "ready" makes a ready line.
    bool is_ready() const { return type == "ready"; }
    // The endpoint to publish: the WebSocket one in preference to the plain one.
    const std::optional<std::string>& published_endpoint() const { return ws_endpoint ? ws_endpoint : endpoint; }
};

// A line with the white space (in the Unicode sense, a carriage return included) removed from
// both ends; empty lines are skipped by the reader.
std::string_view trim_output_line(std::string_view line);

// The record a trimmed line holds, or none when it is not one: not exactly one JSON object, a
// repeated key of the record, no "type", or a value of the wrong type. Why a line is not a
// record is never shown or kept: such a line is ordinary output.
std::optional<DesktopBackendReadyLine> read_ready_line(std::string_view trimmed_line);

}  // namespace backend
