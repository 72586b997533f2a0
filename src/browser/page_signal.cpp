/*
 * Turns an address on the signal host into a typed signal and offers the checks to run on it.
 * page_signal parses the address, picks the kind from the path and decodes one query value, but
 * judges neither a key's combination nor a payload's JSON. Those checks are separate calls:
 * is_allowed_key for a combination, within_limits for a picker or menu payload. Nothing here keeps
 * state between calls.
 */
#include "browser/page_signal.h"

#include <algorithm>
#include <initializer_list>
#include <ranges>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/url.h"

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
        // Names are compared after decoding, so "%6B=f" is found under "k". A pair without "=" is
        // all name, since substr(0, npos) takes the whole piece, and its value is then the empty
        // string rather than nothing.
        if (form_decode(pair.substr(0, equals)) != name) {
            continue;
        }
        return equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    }
    return std::nullopt;
}

// The length of UTF-8 text in UTF-16 units: one for each character, two for those beyond the
// Basic Multilingual Plane (four bytes in UTF-8).
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        // Continuation bytes (10xxxxxx) add nothing; the lead byte decides. "é" is C3 A9 and
        // counts 1, while a character starting with F0 counts 2, for its surrogate pair.
        if ((value & 0xC0) != 0x80) {
            units += value >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

// Whether `payload` is a JSON object whose text members named in `limits` are within them.
bool texts_within(const std::string& payload, std::initializer_list<std::pair<std::string_view, std::size_t>> limits) {
    // The false argument turns a parse error into a discarded value instead of an exception. That
    // value is not an object, so malformed JSON is refused by the next test.
    const auto object = nlohmann::json::parse(payload, nullptr, false);
    if (!object.is_object()) {
        return false;
    }
    return std::ranges::all_of(limits, [&](const auto& limit) {
        const auto member = object.find(limit.first);
        // A missing member or one that is not a string passes. get_ref throws on another type, so
        // the is_string test must come first.
        return member == object.end() || !member->is_string() ||
               utf16_length(member->template get_ref<const std::string&>()) <= limit.second;
    });
}

}  // namespace

bool within_limits(const PageSignal& signal) {
    if (const auto* picked = std::get_if<Picked>(&signal)) {
        return texts_within(picked->payload, {{"html", kPickHtmlLimit}, {"text", kPickTextLimit}});
    }
    if (const auto* menu = std::get_if<Menu>(&signal)) {
        return texts_within(menu->payload, {{"image", kMenuImageLimit}, {"selection", kMenuSelectionLimit}});
    }
    return true;
}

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

bool is_signal_address(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    return parsed && parsed->host() == kSentinelHost;
}

std::optional<PageSignal> page_signal(std::string_view url) {
    const auto parsed = base::Url::parse(url);
    if (!parsed || parsed->host() != kSentinelHost) {
        return std::nullopt;
    }
    const std::string path = parsed->path().value_or("/");
    const std::string query = parsed->query().value_or("");
    if (path == "/key") {
        auto combination = form_value(query, "k");
        // A "/key" without "k" is no signal, though is_signal_address still accepts its address;
        // "k=" gives a Key with an empty combination.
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
