#pragma once
// The sidecar's MCP server settings file, opened for the user to edit. The program itself never
// reads it: it only makes sure the file exists (an empty server table the first time) and hands
// it to the desktop's default application.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/process_environment.h"
#include "base/result.h"

namespace app {

inline constexpr const char* kMcpSettingsPathVariable = "TRELK_MCP_SETTINGS_PATH";

// What a new settings file holds: {"mcpServers": {}} printed with two-space indentation and a
// final line feed.
inline constexpr std::string_view kInitialMcpSettings = "{\n  \"mcpServers\": {}\n}\n";

// TRELK_MCP_SETTINGS_PATH trimmed, when set, valid UTF-8 and not blank; else
// <data_home>/data/settings/trelk_mcp_settings.json.
std::filesystem::path mcp_settings_path(const base::EnvLookup& env,
                                        const std::filesystem::path& data_home);

// Starts handing a file or folder to the application that opens it; `done` runs once, perhaps
// later and on another thread, with nothing or the sentence for the user.
using PathOpener =
    std::function<void(const std::filesystem::path&, std::move_only_function<void(base::Status)> done)>;

// The command's answer: the path as text, or the failure.
using McpSettingsAnswer = std::move_only_function<void(base::Result<std::string>)>;

// Creates the settings file when nothing at all stands at its path (with its missing parent
// folders), then opens whatever is there with `open`, and answers once the opening is done:
// the path as text, invalid UTF-8 replaced. Fails with
// "failed creating MCP settings directory: {error}", "failed encoding MCP settings: {error}",
// "failed writing MCP settings file: {error}" (nothing is opened then), or the opener's own
// message; a file created before the opener fails stays. Works on the disk: not on the main
// thread.
void open_mcp_settings_file(const base::EnvLookup& env, const std::filesystem::path& data_home,
                            const PathOpener& open, McpSettingsAnswer answer);

}  // namespace app
