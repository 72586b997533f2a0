/*
 * Works out where the MCP settings file lies, creates it with an empty server list when nothing is
 * there, and opens it through the caller's PathOpener. open_mcp_settings_file runs these steps in
 * that order and reports through answer: directly when creation fails, otherwise from the opener's
 * callback, with the path as text or the opener's error.
 */
#include "app/mcp_settings.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "app/something_exists.h"
#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/text.h"

namespace app {

namespace {

base::Result<std::string> initial_contents() {
    try {
        nlohmann::ordered_json settings = nlohmann::ordered_json::object();
        settings["mcpServers"] = nlohmann::ordered_json::object();
        // Gives an object with one indented line, "mcpServers": {}, and a newline at the end of
        // the file.
        return settings.dump(2) + "\n";
    } catch (const nlohmann::json::exception& error) {
        // The JSON library reports trouble by throwing; turned into a failed result here, it
        // reaches the caller like the other errors.
        return base::fail(error.what());
    }
}

base::Status create_settings_file(const std::filesystem::path& path) {
    // A bare file name such as "mcp.json" has an empty parent: there is no folder to make.
    if (const std::filesystem::path parent = path.parent_path(); !parent.empty()) {
        // create_directories makes each folder 0777 before the umask.
        std::error_code error;
        // Folders that already exist are not an error.
        std::filesystem::create_directories(parent, error);
        if (error) {
            return base::fail("failed creating MCP settings directory: " +
                              base::os_error_text(error.value()));
        }
    }
    base::Result<std::string> contents = initial_contents();
    if (!contents) {
        return base::fail("failed encoding MCP settings: " + contents.error());
    }
    if (auto written = base::try_write_file_in_place(path, *contents); !written) {
        return base::fail("failed writing MCP settings file: " +
                          base::os_error_text(written.error().error_number));
    }
    return {};
}

}  // namespace

std::filesystem::path mcp_settings_path(const base::EnvLookup& env,
                                        const std::filesystem::path& data_home) {
    // A value that is not UTF-8, is empty or holds only blanks counts as unset and leads to the
    // default path. Otherwise the trimmed value is used as it is, so a relative one depends on the
    // current directory.
    if (const std::optional<std::string> value = env(kMcpSettingsPathVariable);
        value && base::text::is_valid_utf8(*value)) {
        if (const std::string_view trimmed = base::text::trim(*value); !trimmed.empty()) {
            return std::filesystem::path(trimmed);
        }
    }
    return data_home / "data" / "settings" / "trelk_mcp_settings.json";
}

void open_mcp_settings_file(const base::EnvLookup& env, const std::filesystem::path& data_home,
                            const PathOpener& open, McpSettingsAnswer answer) {
    const std::filesystem::path path = mcp_settings_path(env, data_home);
    // Whatever the path leads to, a folder included, counts as there: it is the user's to keep.
    if (!something_exists(path)) {
        if (base::Status created = create_settings_file(path); !created) {
            answer(base::fail(std::move(created.error())));
            return;
        }
    }
    // The callback owns both the answer and the path's text, because the local path is gone if the
    // opener calls back after this function returns.
    open(path, [answer = std::move(answer), shown = base::text::from_utf8_lossy(path.native())](
                   base::Status opened) mutable {
        if (!opened) {
            answer(base::fail(std::move(opened.error())));
            return;
        }
        answer(std::move(shown));
    });
}

}  // namespace app
