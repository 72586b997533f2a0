/*
 * Tests the configuration document built into the program and the parser that turns such text into
 * an AppConfig. The first tests read the embedded text twice, once as raw text and JSON and once
 * through app_config(), so a slip in either the document or the parser shows up as a mismatch. The
 * updater key is then unpacked layer by layer down to its binary form. The ParseAppConfig tests
 * feed small documents to parse_app_config and check defaults, URL normalisation and the wording
 * of errors.
 */
#include "config/app_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "update/updater_settings.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Built on std::getline, so a separator at the very end adds no empty last part: "a\nb\n" gives
// two parts, as does "a\nb". Separators side by side do give an empty part, and empty text gives
// no parts at all. A caller that cares about the final separator has to check for it separately.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in{std::string(text)};
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

TEST(EmbeddedConfig, IsATabIndentedDocumentWithItsKeysInOrder) {
    const std::string_view text = config::embedded_config_text();
    for (const auto& line : split(text, '\n')) {
        EXPECT_FALSE(line.starts_with(' ')) << "space-indented line: " << line;
    }
    EXPECT_THAT(std::string(text), HasSubstr("\n\t\"productName\""));

    // ordered_json keeps keys as they stand in the text. Plain nlohmann::json would sort them by
    // name, and the order check below would say nothing about the document.
    const auto document = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) {
        keys.push_back(key);
    }
    EXPECT_THAT(keys, ElementsAre("$schema", "productName", "mainBinaryName", "version", "identifier", "build",
                                  "plugins", "app", "bundle"));
    // No build setting was left unfilled.
    EXPECT_THAT(std::string(text), ::testing::Not(HasSubstr("@KESTROVA_")));
}

TEST(EmbeddedConfig, ReadsIdentityAndPackageInformation) {
    const config::AppConfig& app = config::app_config();
    EXPECT_EQ(app.product_name, "Kestrova");
    EXPECT_EQ(app.main_binary_name, "kestrova");
    EXPECT_EQ(app.version_text, "0.3.10");
    EXPECT_EQ(app.version, (release::Version{0, 3, 10}));
    EXPECT_FALSE(app.identifier.empty());
    // A URL with a host and an empty path is written back with "/" as its path, hence the slash at
    // the end; DevelopmentAddressReadsBackAsAParsedUrl covers the rule.
    EXPECT_EQ(app.dev_url, "http://localhost:3225/");
    EXPECT_EQ(app.frontend_dist, "../webview/out");

    EXPECT_EQ(app.package.name, "Kestrova");
    EXPECT_EQ(app.package.version, (release::Version{0, 3, 10}));
    EXPECT_EQ(app.package.authors, "");
    EXPECT_EQ(app.package.description, "");
    EXPECT_EQ(app.package.internal_name, "dravenmill-app");

    EXPECT_THAT(app.bundle.external_bin, ElementsAre("bin/code-sidecar"));
    EXPECT_EQ(app.bundle.resources.size(), 5u);
    EXPECT_THAT(app.bundle.icon, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"));

    // front() on an empty vector is undefined, so this has to stop the test rather than merely
    // record a failure.
    ASSERT_EQ(app.updater.endpoints.size(), 1u);
    const std::string& feed = app.updater.endpoints.front();
    EXPECT_TRUE(feed.starts_with("https://")) << feed;
    // The configured stable feed is the very address the updater asks, in the one format it reads.
    EXPECT_EQ(feed, update::feed_url("stable"));
    EXPECT_TRUE(feed.ends_with("/v1/releases/latest?format=kestrova-v1")) << feed;
}

TEST(EmbeddedConfig, DescribesTheMainWindow) {
    const config::AppConfig& app = config::app_config();
    ASSERT_EQ(app.windows.size(), 1u);
    const config::WindowEntry* main = app.window("main");
    ASSERT_NE(main, nullptr);
    // A left-out "create" key reads as true, so false here can only come from the document itself.
    EXPECT_FALSE(main->create);
    EXPECT_EQ(main->title, "Kestrova");
    EXPECT_EQ(main->width, 1500);
    EXPECT_EQ(main->height, 980);
    EXPECT_EQ(main->min_width, 1000);
    EXPECT_EQ(main->min_height, 680);
    EXPECT_TRUE(main->resizable);
    EXPECT_EQ(main->title_bar_style, config::TitleBarStyle::overlay);
    EXPECT_TRUE(main->hidden_title);
    EXPECT_EQ(main->traffic_light_position, (config::LogicalPosition{14, 20}));
    EXPECT_FALSE(main->drag_drop_enabled);
    // Labels are matched exactly, case included, and an unknown label gives a null pointer.
    EXPECT_EQ(app.window("avatar-overlay"), nullptr);
    EXPECT_EQ(app.window("Main"), nullptr);
}

TEST(EmbeddedConfig, PagePolicyKeepsScriptsAsConfiguredAndLocalOnlyPlainSources) {
    const config::AppConfig& app = config::app_config();
    EXPECT_EQ(app.csp.size(), 11u);
    EXPECT_EQ(app.csp.at("script-src"), "'self' 'unsafe-inline'");
    EXPECT_EQ(app.csp.at("default-src"), "'self'");
    EXPECT_EQ(app.csp.at("object-src"), "'none'");
    EXPECT_THAT(app.dangerous_disable_asset_csp_modification, ElementsAre("script-src"));

    std::vector<std::string> secure_sockets;
    for (const auto& source : split(app.csp.at("connect-src"), ' ')) {
        if (source.starts_with("ws:") || source.starts_with("http:")) {
            const auto host = source.substr(source.find("//") + 2);
            EXPECT_TRUE(host == "127.0.0.1:*" || host == "localhost:*") << source;
        }
        if (source.starts_with("wss:")) {
            secure_sockets.push_back(source);
        }
    }
    // The two checks below go by position, so the order of the wss: sources within connect-src is
    // part of what is tested.
    ASSERT_EQ(secure_sockets.size(), 2u);
    EXPECT_FALSE(secure_sockets[0].contains('*'));   // the API host
    EXPECT_TRUE(secure_sockets[1].starts_with("wss://*."));  // every subdomain of the maker's domain
}

TEST(EmbeddedPubkey, IsTheBuildSettingAndAMinisignPublicKeyFile) {
    const auto key = config::embedded_pubkey();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, KESTROVA_EXPECTED_UPDATER_PUBKEY);
    EXPECT_EQ(*key, config::app_config().updater.pubkey);
    // The size follows from the file inside: 39 characters of comment prefix, 16 hex digits, a
    // newline, 56 characters of key line and a newline make 113 bytes. Base64 turns that into 38
    // groups of four, which is 152.
    EXPECT_EQ(key->size(), 152u);

    const auto file = base::base64::decode(*key);
    ASSERT_TRUE(file.has_value()) << file.error();
    const auto lines = split(*file, '\n');
    ASSERT_EQ(lines.size(), 2u);
    // split() gives two lines with or without a final newline, so the newline needs its own check.
    EXPECT_TRUE(file->ends_with('\n'));
    const std::string comment_prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(lines[0].starts_with(comment_prefix)) << lines[0];
    ASSERT_EQ(lines[1].size(), 56u);

    // Algorithm tag "Ed", then the key id (shown little-endian in the comment), then 32 bytes.
    const auto key_line = base::base64::decode(lines[1]);
    ASSERT_TRUE(key_line.has_value());
    ASSERT_EQ(key_line->size(), 42u);
    EXPECT_EQ(key_line->substr(0, 2), "Ed");
    std::uint64_t key_id = 0;
    // Walks from byte 9, the most significant, down to byte 2, shifting the earlier ones up. Bytes
    // 01 00 00 00 00 00 00 00 would give 1, printed as 0000000000000001. The cast to unsigned char
    // stops a byte of 0x80 or more from being sign-extended over the bits already gathered.
    for (int i = 9; i >= 2; --i) {
        key_id = (key_id << 8) | static_cast<unsigned char>((*key_line)[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(lines[0].substr(comment_prefix.size()), fmt::format("{:016X}", key_id));
}

// pubkey_from_config_text gives the string back unchanged and reports no reason for a failure:
// broken JSON, a missing key and a value of the wrong type or shape all come out as nullopt.
TEST(EmbeddedPubkey, IsNoneUnlessTheDocumentHoldsAStringThere) {
    struct Case {
        std::string_view text;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {R"({"plugins":{"updater":{"pubkey":"a2V5"}}})", "a2V5"},
        {R"({"plugins":{"updater":{"pubkey":"a2V5"}})", std::nullopt},  // cut short
        {"", std::nullopt},
        {"not json", std::nullopt},
        {R"({"plugins":{"updater":{}}})", std::nullopt},
        {R"({"plugins":{"updater":{"pubkey":42}}})", std::nullopt},
        {R"({"plugins":{"updater":{"pubkey":null}}})", std::nullopt},
        {R"({"plugins":{"updater":["pubkey"]}})", std::nullopt},
        {R"({"plugins":"updater"})", std::nullopt},
        {R"([1,2,3])", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config::pubkey_from_config_text(c.text), c.key) << c.text;
    }
}

// An empty window object still makes an entry, filled with defaults. Optional lengths and
// positions stay unset instead of becoming 0, so that "not given" can be told apart from a real
// value.
TEST(ParseAppConfig, KeysLeftOutKeepTheWindowShellDefaults) {
    const auto app = config::parse_app_config(R"({"version":"1.2.3","app":{"windows":[{}]}})");
    // GoogleTest evaluates what follows << only when the assertion fails, so error() is not called
    // on a result that holds a value.
    ASSERT_TRUE(app.has_value()) << app.error();
    EXPECT_EQ(app->version, (release::Version{1, 2, 3}));
    EXPECT_TRUE(app->csp.empty());
    ASSERT_EQ(app->windows.size(), 1u);
    const config::WindowEntry& window = app->windows.front();
    EXPECT_EQ(window.label, "main");
    EXPECT_TRUE(window.create);
    EXPECT_EQ(window.width, 800);
    EXPECT_EQ(window.height, 600);
    EXPECT_FALSE(window.min_width.has_value());
    EXPECT_EQ(window.title_bar_style, config::TitleBarStyle::visible);
    EXPECT_FALSE(window.traffic_light_position.has_value());
    EXPECT_TRUE(window.drag_drop_enabled);
}

TEST(ParseAppConfig, DevelopmentAddressReadsBackAsAParsedUrl) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://localhost:3225", "http://localhost:3225/"},
        {"http://localhost:3225/", "http://localhost:3225/"},
        {"HTTP://127.0.0.1:8080/app?x=1", "http://127.0.0.1:8080/app?x=1"},
        {"https://dev.example?x", "https://dev.example/?x"},
    };
    for (const auto& [given, expected] : cases) {
        const auto app = config::parse_app_config(
            nlohmann::json{{"version", "0.3.10"}, {"build", {{"devUrl", given}}}}.dump());
        ASSERT_TRUE(app.has_value()) << given << ": " << app.error();
        EXPECT_EQ(app->dev_url, expected);
    }
}

// An error names the full path of the key, with list positions counted from 0. The cases after the
// version ones carry a valid version, so that the failure can only come from the key under test.
// Versions are strict: three numbers, no leading zero as in "0.03.1" and no suffix. Port 99999 is
// refused because ports end at 65535.
TEST(ParseAppConfig, BadDocumentsFailWithTheKeyNamed) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"{", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"productName":7})", "\"productName\" must be a string"},
        {R"({"version":"0.3"})", "version \"0.3\""},
        {R"({"version":"0.03.1"})", "version \"0.03.1\""},
        {R"({"version":"1.2.3-beta"})", "version \"1.2.3-beta\""},
        {R"({"version":"1.2.3","build":{"devUrl":"localhost:3225"}})", "devUrl \"localhost:3225\""},
        {R"({"version":"1.2.3","build":{"devUrl":"http://localhost:99999"}})", "devUrl"},
        {R"({"version":"1.2.3","build":[]})", "\"build\" must be an object"},
        {R"({"version":"1.2.3","app":{"windows":{}}})", "\"app.windows\" must be a list"},
        {R"({"version":"1.2.3","app":{"windows":[7]}})", "\"app.windows[0]\" must be an object"},
        {R"({"version":"1.2.3","app":{"windows":[{"width":-1}]}})", "\"app.windows[0].width\""},
        {R"({"version":"1.2.3","app":{"windows":[{"create":"no"}]}})", "\"app.windows[0].create\""},
        {R"({"version":"1.2.3","app":{"windows":[{"titleBarStyle":"Hidden"}]}})", "titleBarStyle \"Hidden\""},
        {R"({"version":"1.2.3","app":{"windows":[{"trafficLightPosition":{"x":1}}]}})", "trafficLightPosition"},
        {R"({"version":"1.2.3","app":{"security":{"csp":{"script-src":["'self'"]}}}})",
         "\"app.security.csp.script-src\" must be a string"},
        {R"({"version":"1.2.3","plugins":{"updater":{"endpoints":[1]}}})",
         "\"plugins.updater.endpoints\" must be a list of strings"},
        {R"({"version":"1.2.3","bundle":{"icon":"icon.png"}})", "\"bundle.icon\""},
    };
    for (const auto& [text, message] : cases) {
        const auto app = config::parse_app_config(text);
        ASSERT_FALSE(app.has_value()) << text;
        EXPECT_THAT(app.error(), HasSubstr(message)) << text;
    }
}

}  // namespace
