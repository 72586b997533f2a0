#include "shell/page_origin.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "shell/identity.h"

namespace shell {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower);
    return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A host as the engine writes it has no blanks, controls or delimiters left in it.
bool is_host_text(std::string_view host) {
    return !host.empty() && std::ranges::none_of(host, [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\' || c == '/' || c == '?' ||
               c == '#' || c == '@';
    });
}

std::optional<unsigned> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> scheme_of(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(address.front())) {
        return std::nullopt;
    }
    const std::string_view scheme = address.substr(0, colon);
    if (!std::ranges::all_of(scheme, [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; })) {
        return std::nullopt;
    }
    return lowered(scheme);
}

std::optional<std::string> origin_of(std::string_view address) {
    const auto scheme = scheme_of(address);
    if (!scheme) {
        return std::nullopt;
    }
    std::string_view rest = address.substr(scheme->size() + 1);
    if (!rest.starts_with("//")) {
        return std::nullopt;
    }
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            return std::nullopt;
        }
        port = after.empty() ? after : after.substr(1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (!is_host_text(host)) {
        return std::nullopt;
    }
    std::string origin = *scheme + "://" + lowered(host);
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || !is_digit(port.front()) || value > 65535) {
            return std::nullopt;
        }
        if (default_port(*scheme) != value) {
            origin += ':' + std::to_string(value);
        }
    }
    return origin;
}

bool is_app_origin_address(std::string_view address) {
    const auto origin = origin_of(address);
    if (!origin) {
        return false;
    }
    const auto origins = app_origins();
    return std::ranges::find(origins, *origin) != origins.end();
}

bool is_served_app_address(std::string_view address) { return origin_of(address) == kAppOrigin; }

bool opens_on_the_desktop(std::string_view address) {
    const auto scheme = scheme_of(address);
    if (scheme == "mailto") {
        return true;
    }
    return (scheme == "http" || scheme == "https") && origin_of(address).has_value();
}

std::vector<std::string> app_origin_patterns() {
    std::vector<std::string> patterns;
    for (const auto& origin : app_origins()) {
        patterns.push_back(origin + "/*");
    }
    return patterns;
}

std::string for_app_origins_only(std::string_view script) {
    std::string condition;
    for (const auto& origin : app_origins()) {
        if (!condition.empty()) {
            condition += " || ";
        }
        condition += "location.origin === " + nlohmann::json(origin).dump();
    }
    return "if (" + condition + ") {\n" + std::string(script) + "\n}";
}

}  // namespace shell
