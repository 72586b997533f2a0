#pragma once
// The application configuration document (config/kestrova.conf.json, filled in with the
// build settings and compiled in as text) and the run-time settings read from it.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "release/version.h"
#include "shell/csp.h"
#include "shell/window_entry.h"

namespace config {

// The document's text exactly as it was embedded when the program was built.
std::string_view embedded_config_text();

// The updater public key (base64 of a minisign public-key file) at "/plugins/updater/pubkey"
// of `text`; none when the text does not parse, the key is missing or it is not a string.
std::optional<std::string> pubkey_from_config_text(std::string_view text);

// pubkey_from_config_text(embedded_config_text()).
std::optional<std::string> embedded_pubkey();

// The document's "app.windows" entries are the window shell's own: keys the document leaves
// out keep the shell's defaults.
using LogicalPosition = shell::LogicalPosition;
using TitleBarStyle = shell::TitleBarStyle;
using WindowEntry = shell::WindowEntry;

struct UpdaterPluginSettings {
    std::string pubkey;
    std::vector<std::string> endpoints;
};

struct BundleSettings {
    std::vector<std::string> external_bin;
    std::vector<std::string> resources;
    std::vector<std::string> icon;
};

// The package information, fixed when the program is built.
struct PackageInfo {
    std::string name;
    release::Version version;
    std::string authors;
    std::string description;
    std::string internal_name;
};

// What the program reads from the document at run time.
struct AppConfig {
    std::string product_name;
    std::string main_binary_name;
    std::string version_text;
    release::Version version;
    std::string identifier;
    std::string dev_url;  // normalised: "http://localhost:3225/"
    std::string frontend_dist;
    UpdaterPluginSettings updater;
    std::vector<WindowEntry> windows;
    shell::CspDirectives csp;
    std::vector<std::string> dangerous_disable_asset_csp_modification;
    BundleSettings bundle;
    PackageInfo package;

    // The window entry with this label, or nullptr.
    const WindowEntry* window(std::string_view label) const;
};

// Reads a configuration document; a value of the wrong type or an unreadable version or
// development address fails with a sentence that names the key.
base::Result<AppConfig> parse_app_config(std::string_view text);

// The embedded document, parsed on first use. The text is part of the program, so a failure
// is a build defect and a fatal error (base::panic) that gives the reason.
const AppConfig& app_config();

}  // namespace config
