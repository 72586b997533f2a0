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

// Hands a file or folder to the application that opens it; fails with the sentence for the user.
using PathOpener = std::function<base::Status(const std::filesystem::path&)>;

// Creates the settings file when nothing at all stands at its path (with its missing parent
// folders), then opens whatever is there with `open`. Gives the path as text, invalid UTF-8
// replaced. Fails with "failed creating MCP settings directory: {error}",
// "failed encoding MCP settings: {error}", "failed writing MCP settings file: {error}", or the
// opener's own message; a file created before the opener fails stays.
base::Result<std::string> open_mcp_settings_file(const base::EnvLookup& env,
                                                 const std::filesystem::path& data_home,
                                                 const PathOpener& open);

}  // namespace app
