/*
 * Reads the JSON configuration text into an AppConfig. parse_app_config hands one root object and
 * one AppConfig to four section readers in turn and stops at the first that fails, so a caller
 * gets either a complete configuration or one error sentence. The section readers rely on small
 * member readers that keep a default when a key is absent and otherwise check the type before
 * converting, because the JSON library throws on a mismatched conversion. app_config() keeps a
 * single parsed copy of the embedded text for the whole process. pubkey_from_config_text goes its
 * own way and fetches one value, so it still works on a document whose other values would be
 * refused.
 */
#include "config/app_config.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/panic.h"
#include "base/url.h"

namespace config {
namespace {

using json = nlohmann::json;

// Fixed when the program is built; the document does not carry them.
constexpr std::string_view kPackageInternalName = "dravenmill-app";

// Builds the dotted path used in error messages. An empty parent stands for the document root:
// "version" stays "version", while "build" and "devUrl" give "build.devUrl".
std::string join_path(std::string_view parent, std::string_view key) {
    return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

base::Status wrong_type(std::string_view path, std::string_view expected) {
    return base::fail(fmt::format("The application configuration's \"{}\" must be {}.", path, expected));
}

// The member `key` of `object`, or nullptr when absent.
const json* member(const json& object, std::string_view key) {
    // The result points into the parsed document, so it is valid only while that document lives. A
    // member set to null is still found, and the readers then refuse it as a wrong type rather
    // than treating it as absent.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Readers for one member each: an absent member leaves `out` as it is (the default), a
// present one of the wrong type fails naming its path.
base::Status read(const json& object, std::string_view parent, std::string_view key, std::string& out) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_string()) {
        return wrong_type(join_path(parent, key), "a string");
    }
    out = value->get<std::string>();
    return {};
}

base::Status read(const json& object, std::string_view parent, std::string_view key, bool& out) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_boolean()) {
        return wrong_type(join_path(parent, key), "true or false");
    }
    out = value->get<bool>();
    return {};
}

// Accepts whole and fractional numbers alike, so 800 reads as 800.0. Zero passes; a negative
// number gets the same message as a wrong type.
base::Status read_size(const json& object, std::string_view parent, std::string_view key, double& out) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_number() || value->get<double>() < 0) {
        return wrong_type(join_path(parent, key), "a number that is not negative");
    }
    out = value->get<double>();
    return {};
}

base::Status read_size(const json& object, std::string_view parent, std::string_view key,
                       std::optional<double>& out) {
    // Absence has to be tested here, since the overload for a plain double also succeeds on a
    // missing key. Without this test a missing size would be stored as 0 instead of leaving `out`
    // untouched.
    if (member(object, key) == nullptr) {
        return {};
    }
    double size = 0;
    if (auto status = read_size(object, parent, key, size); !status) {
        return status;
    }
    out = size;
    return {};
}

base::Status read(const json& object, std::string_view parent, std::string_view key, std::vector<std::string>& out) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return {};
    }
    // Each item is checked first because converting a list with a non-string item would throw. An
    // empty list passes and replaces whatever `out` held.
    if (!value->is_array() || !std::ranges::all_of(*value, [](const json& item) { return item.is_string(); })) {
        return wrong_type(join_path(parent, key), "a list of strings");
    }
    out = value->get<std::vector<std::string>>();
    return {};
}

// The member `key` when it is an object, nullptr when absent.
base::Result<const json*> read_object(const json& object, std::string_view parent, std::string_view key) {
    // There are three outcomes: an error, a null pointer for an absent key, or a pointer to the
    // object. Callers must rule out the first two before they dereference twice, as in `**build`.
    const json* value = member(object, key);
    if (value != nullptr && !value->is_object()) {
        return base::fail(wrong_type(join_path(parent, key), "an object").error());
    }
    return value;
}

// "1.4.0" is accepted, while "1.4.0-beta.1" and "1.4.0+7" are refused. The "+" is looked for in
// the text itself, the pre-release in the parsed version.
base::Result<release::Version> parse_version(std::string_view text) {
    // A release version only: no pre-release and no build metadata.
    auto version = release::parse_semver(text);
    if (!version || !version->pre_release.empty() || text.find('+') != std::string_view::npos) {
        return base::fail(fmt::format(
            "The application configuration's version \"{}\" is not a version of the form major.minor.patch.", text));
    }
    return std::move(*version);
}

// The development address as a URL reads back: scheme and host required, a lone origin
// gets the root path "/".
base::Result<std::string> normalise_dev_url(std::string_view text) {
    const auto invalid = [&] {
        return base::fail(fmt::format("The application configuration's devUrl \"{}\" is not a valid URL.", text));
    };
    const auto url = base::split_url(text);
    if (!url) {
        return invalid();
    }
    // The host is what stands before the last ":" of the authority, the port after it.
    const std::string_view authority = url->authority;
    const auto colon = authority.rfind(':');
    // Without a colon, substr(0, npos) yields the whole authority, so one test covers both forms.
    // For "localhost:3225" the host is "localhost"; for ":3225" it is empty and the address is
    // refused.
    if (authority.substr(0, colon).empty() || authority.find_first_of(" \t\r\n") != std::string_view::npos) {
        return invalid();
    }
    if (colon != std::string_view::npos && !base::url_port(authority.substr(colon + 1))) {
        return invalid();
    }
    std::string normalised = url->scheme + "://" + std::string(authority);
    if (!url->rest.starts_with('/')) {
        normalised += '/';
    }
    normalised += url->rest;
    return normalised;
}

// The comparison is exact and case-sensitive, so "overlay" is an error, not another spelling of
// "Overlay".
base::Result<TitleBarStyle> parse_title_bar_style(std::string_view text) {
    if (text == "Visible") {
        return TitleBarStyle::visible;
    }
    if (text == "Transparent") {
        return TitleBarStyle::transparent;
    }
    if (text == "Overlay") {
        return TitleBarStyle::overlay;
    }
    return base::fail(fmt::format(
        "The application configuration's titleBarStyle \"{}\" is not one of Visible, Transparent or Overlay.", text));
}

// Starts from the shell's default entry and overwrites only what the document names. `path` is the
// entry's own position, such as "app.windows[1]", so a bad width is reported as
// "app.windows[1].width".
base::Result<WindowEntry> parse_window(const json& object, std::string_view path) {
    if (!object.is_object()) {
        return base::fail(wrong_type(path, "an object").error());
    }
    WindowEntry entry;
    std::string title_bar_style;
    base::Status status;
    // Each read runs only if the one before it succeeded. `status` therefore ends up holding the
    // first error, and a later success cannot overwrite it.
    status = read(object, path, "label", entry.label);
    if (status) status = read(object, path, "create", entry.create);
    if (status) status = read(object, path, "title", entry.title);
    if (status) status = read_size(object, path, "width", entry.width);
    if (status) status = read_size(object, path, "height", entry.height);
    if (status) status = read_size(object, path, "minWidth", entry.min_width);
    if (status) status = read_size(object, path, "minHeight", entry.min_height);
    if (status) status = read(object, path, "resizable", entry.resizable);
    if (status) status = read(object, path, "titleBarStyle", title_bar_style);
    if (status) status = read(object, path, "hiddenTitle", entry.hidden_title);
    if (status) status = read(object, path, "dragDropEnabled", entry.drag_drop_enabled);
    if (!status) {
        return base::fail(status.error());
    }
    // The style goes through a local string because it must be translated into the enum. An absent
    // key and an empty string both leave the default style in place.
    if (!title_bar_style.empty()) {
        auto style = parse_title_bar_style(title_bar_style);
        if (!style) {
            return base::fail(style.error());
        }
        entry.title_bar_style = *style;
    }
    if (const json* position = member(object, "trafficLightPosition"); position != nullptr) {
        const std::string position_path = join_path(path, "trafficLightPosition");
        // A value that is not an object leaves both pointers null, so the single test below also
        // covers a wrong type, a missing coordinate and a non-numeric one. Unlike the sizes,
        // coordinates may be negative.
        const json* x = position->is_object() ? member(*position, "x") : nullptr;
        const json* y = position->is_object() ? member(*position, "y") : nullptr;
        if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) {
            return base::fail(wrong_type(position_path, "an object with the numbers x and y").error());
        }
        entry.traffic_light_position = LogicalPosition{x->get<double>(), y->get<double>()};
    }
    return entry;
}

base::Status read_csp(const json& security, AppConfig& config) {
    auto csp = read_object(security, "app.security", "csp");
    if (!csp) {
        return base::fail(csp.error());
    }
    // Returning here also skips the list read at the end: without a "csp" object,
    // dangerous_disable_asset_csp_modification stays empty whatever the document says.
    if (*csp == nullptr) {
        return {};
    }
    for (const auto& [directive, sources] : (*csp)->items()) {
        if (!sources.is_string()) {
            return wrong_type(join_path("app.security.csp", directive), "a string");
        }
        config.csp.emplace(directive, sources.get<std::string>());
    }
    return read(security, "app.security", "dangerousDisableAssetCspModification",
                config.dangerous_disable_asset_csp_modification);
}

// Needs config.version_text set beforehand, because an absent "version" leaves it as it is and it
// is parsed in either case.
base::Status read_identity_and_build(const json& root, AppConfig& config) {
    base::Status status = read(root, "", "productName", config.product_name);
    if (status) status = read(root, "", "mainBinaryName", config.main_binary_name);
    if (status) status = read(root, "", "version", config.version_text);
    if (status) status = read(root, "", "identifier", config.identifier);
    if (!status) {
        return status;
    }
    auto version = parse_version(config.version_text);
    if (!version) {
        return base::fail(version.error());
    }
    config.version = *version;

    auto build = read_object(root, "", "build");
    if (!build) {
        return base::fail(build.error());
    }
    if (*build != nullptr) {
        // The raw address is kept in a local, so config.dev_url only ever receives the normalised
        // form. An absent or empty "devUrl" leaves it empty.
        std::string dev_url;
        status = read(**build, "build", "devUrl", dev_url);
        if (status) status = read(**build, "build", "frontendDist", config.frontend_dist);
        if (!status) {
            return status;
        }
        if (!dev_url.empty()) {
            auto normalised = normalise_dev_url(dev_url);
            if (!normalised) {
                return base::fail(normalised.error());
            }
            config.dev_url = std::move(*normalised);
        }
    }
    return {};
}

base::Status read_updater(const json& root, AppConfig& config) {
    auto plugins = read_object(root, "", "plugins");
    if (!plugins || *plugins == nullptr) {
        // A null pointer without an error means the section is absent, which counts as success and
        // leaves the settings empty. The same pattern ends the other section readers early.
        return plugins ? base::Status() : base::fail(plugins.error());
    }
    auto updater = read_object(**plugins, "plugins", "updater");
    if (!updater || *updater == nullptr) {
        return updater ? base::Status() : base::fail(updater.error());
    }
    base::Status status = read(**updater, "plugins.updater", "pubkey", config.updater.pubkey);
    if (status) status = read(**updater, "plugins.updater", "endpoints", config.updater.endpoints);
    return status;
}

base::Status read_app(const json& root, AppConfig& config) {
    auto app = read_object(root, "", "app");
    if (!app || *app == nullptr) {
        return app ? base::Status() : base::fail(app.error());
    }
    // The windows are read before "security" because a missing "security" object ends this
    // function successfully; anything placed after that return would be skipped for such a
    // document.
    if (const json* windows = member(**app, "windows"); windows != nullptr) {
        if (!windows->is_array()) {
            return wrong_type("app.windows", "a list");
        }
        for (std::size_t i = 0; i < windows->size(); ++i) {
            auto entry = parse_window((*windows)[i], fmt::format("app.windows[{}]", i));
            if (!entry) {
                return base::fail(entry.error());
            }
            config.windows.push_back(std::move(*entry));
        }
    }
    auto security = read_object(**app, "app", "security");
    if (!security || *security == nullptr) {
        return security ? base::Status() : base::fail(security.error());
    }
    return read_csp(**security, config);
}

base::Status read_bundle(const json& root, AppConfig& config) {
    auto bundle = read_object(root, "", "bundle");
    if (!bundle || *bundle == nullptr) {
        return bundle ? base::Status() : base::fail(bundle.error());
    }
    base::Status status = read(**bundle, "bundle", "externalBin", config.bundle.external_bin);
    if (status) status = read(**bundle, "bundle", "resources", config.bundle.resources);
    if (status) status = read(**bundle, "bundle", "icon", config.bundle.icon);
    return status;
}

}  // namespace

std::optional<std::string> pubkey_from_config_text(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value instead of a throw, and the
    // caller sees it as no key.
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        return std::nullopt;
    }
    static const json::json_pointer pointer("/plugins/updater/pubkey");
    // contains() is false for a pointer that runs through a non-object, never throws for it.
    if (!document.contains(pointer)) {
        return std::nullopt;
    }
    const json& value = document.at(pointer);
    if (!value.is_string()) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

std::optional<std::string> embedded_pubkey() { return pubkey_from_config_text(embedded_config_text()); }

const WindowEntry* AppConfig::window(std::string_view label) const {
    // Labels are not checked for duplicates, and the first entry with the label wins. The pointer
    // refers to an element of `windows`, so changing that vector can invalidate it.
    const auto found = std::ranges::find(windows, label, &WindowEntry::label);
    return found == windows.end() ? nullptr : &*found;
}

base::Result<AppConfig> parse_app_config(std::string_view text) {
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        return base::fail("The application configuration is not valid JSON.");
    }
    // Text such as "[]" or "3" is valid JSON but has no members to read, and the section readers
    // expect an object.
    if (!root.is_object()) {
        return base::fail("The application configuration must be a JSON object.");
    }
    AppConfig config;
    // This stands in for a missing "version": parse_version accepts it, and the program then
    // reports 0.0.0. An empty text would make the key mandatory.
    config.version_text = "0.0.0";
    // The steps share one signature, so they can be run from a list, and the order decides which
    // error is reported when several sections are wrong. What an earlier step stored is dropped
    // with `config` on failure.
    for (auto* step : {read_identity_and_build, read_updater, read_app, read_bundle}) {
        if (auto status = step(root, config); !status) {
            return base::fail(status.error());
        }
    }
    // Filled in last because it copies the product name and version that the first step reads.
    config.package = PackageInfo{
        .name = config.product_name,
        .version = config.version,
        .authors = "",
        .description = "",
        .internal_name = std::string(kPackageInternalName),
    };
    return config;
}

const AppConfig& app_config() {
    // A function-local static is initialised once, even when several threads make the first call
    // together, and the returned reference stays valid until static objects are destroyed at exit.
    static const AppConfig config = [] {
        auto parsed = parse_app_config(embedded_config_text());
        if (!parsed) {
            base::panic("The embedded application configuration cannot be read: " + parsed.error());
        }
        return std::move(*parsed);
    }();
    return config;
}

}  // namespace config
