#include "browser/page_signal.h"

#include <algorithm>
#include <ranges>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "browser/parsed_url.h"

namespace browser {
namespace {

// application/x-www-form-urlencoded: "+" is a space, then percent-escapes, then UTF-8 with
// invalid sequences replaced.
std::string form_decode(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '+', ' ');
    return base::text::percent_decode(spaced);
}

// The value of the first pair whose decoded name is `name`.
std::optional<std::string> form_value(std::string_view query, std::string_view name) {
    for (const auto piece : std::views::split(query, '&')) {
        const std::string_view pair(piece.begin(), piece.end());
        if (pair.empty()) {
            continue;
        }
        const std::size_t equals = pair.find('=');
        if (form_decode(pair.substr(0, equals)) != name) {
            continue;
        }
        return equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    }
    return std::nullopt;
}

}  // namespace

bool is_allowed_key(std::string_view combination) {
    return std::ranges::find(kAllowedKeys, combination) != kAllowedKeys.end();
}

std::string allowed_keys_json() {
    nlohmann::json keys = nlohmann::json::array();
    for (const std::string_view key : kAllowedKeys) {
        keys.push_back(key);
    }
    return keys.dump();
}

std::optional<PageSignal> page_signal(std::string_view url) {
    const auto parsed = ParsedUrl::parse(url);
    if (!parsed || parsed->get(UrlPart::host) != kSentinelHost) {
        return std::nullopt;
    }
    const std::string path = parsed->get(UrlPart::path).value_or("/");
    const std::string query = parsed->get(UrlPart::query).value_or("");
    if (path == "/key") {
        auto combination = form_value(query, "k");
        if (!combination) {
            return std::nullopt;
        }
        return Key{std::move(*combination)};
    }
    auto payload = form_value(query, "d").value_or("{}");
    if (path == "/menu") {
        return Menu{std::move(payload)};
    }
    return Picked{std::move(payload)};
}

}  // namespace browser
