/*
 * Settles a type in two stages. The extension of the path's last segment is lower-cased and looked
 * up in a fixed table, and a match is final: the bytes are not looked at. With no extension, or
 * one the table lacks, the bytes decide: image signatures first, then whether the content is text
 * at all, then HTML and JSON, with plain text for what remains. The functions share constant
 * tables alone, so calls need no particular order.
 */
#include "shell/content_type.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/text.h"

namespace shell {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJavaScript = "text/javascript; charset=utf-8";

// Extensions in lower case.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kByExtension{{
    {"html", kHtml},
    {"htm", kHtml},
    {"js", kJavaScript},
    {"mjs", kJavaScript},
    {"cjs", kJavaScript},
    // The export's one ".ts" file is a worker script the page starts; workers refuse any
    // non-JavaScript type.
    {"ts", kJavaScript},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};

// The extension of the last path segment, lower-cased; none for "name", "name." or ".name".
std::optional<std::string> extension_of(std::string_view path) {
    // Cutting at the last slash first keeps a dot in a folder name from counting: "/v1.2/logo.PNG"
    // leaves "logo.PNG" and gives "png", while "/v1.2/logo" gives none.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return std::nullopt;
    }
    return base::text::ascii_lower(name.substr(dot + 1));
}

// Lower-cases `text` alone, so `prefix` has to be given in lower case to match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           base::text::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

std::string_view skip_leading_space(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // byte order mark
    }
    const std::size_t first = text.find_first_not_of(" \t\r\n\f");
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

bool is_text(std::string_view bytes) {
    for (const char c : bytes) {
        // Plain char may be signed, which would make the bytes of non-ASCII UTF-8 negative and so
        // below 0x20; the cast keeps such text from being taken for binary.
        const auto byte = static_cast<unsigned char>(c);
        // Control characters other than tab, line feed, form feed, carriage return and escape
        // mark binary data.
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != '\x1b') {
            return false;
        }
    }
    return base::text::is_valid_utf8(bytes);
}

}  // namespace

std::string sniff_content_type(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) {
        return "image/png";
    }
    if (bytes.starts_with("\xFF\xD8\xFF")) {
        return "image/jpeg";
    }
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
        return "image/gif";
    }
    // RIFF holds other formats too, so the four letters after the tag and the four-byte size
    // decide. The length test (4 + 4 + 4) comes first because substr throws when its start lies
    // past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
        return "image/webp";
    }
    if (bytes.empty() || !is_text(bytes)) {
        return std::string(kOctetStream);
    }
    const std::string_view start = skip_leading_space(bytes);
    if (starts_with_ignoring_case(start, "<!doctype html") ||
        starts_with_ignoring_case(start, "<html")) {
        return std::string(kHtml);
    }
    // The first character limits this to objects and arrays, so a file holding just 42 stays plain
    // text. The whole content must then parse: {"a":1} followed by stray words is plain text as
    // well.
    if ((start.starts_with('{') || start.starts_with('[')) && nlohmann::json::accept(bytes)) {
        return "application/json";
    }
    return "text/plain; charset=utf-8";
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
    if (const auto extension = extension_of(path)) {
        for (const auto& [known, type] : kByExtension) {
            if (*extension == known) {
                return std::string(type);
            }
        }
    }
    return sniff_content_type(bytes);
}

}  // namespace shell
