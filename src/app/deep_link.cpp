/*
 * Turns a link into at most one desktop action. The scheme comes off first, the rest is split into
 * a path and query pairs, and the recognisers then try that split link in turn until one returns
 * an action. A link that none of them accepts gives no action. Ids and league codes are accepted
 * only within a length range and from a fixed set of bytes. The split parts are views, so the
 * stripped text has to stay alive until a recogniser has copied what it needs.
 */
#include "app/deep_link.h"

#include <array>
#include <vector>

#include "base/text.h"

namespace app {
namespace {

constexpr std::array<std::string_view, 2> kAppSchemes = {"kestrova://", "dravenmill://"};

// Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8 sequences, pass
// through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != ascii_lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_lower(c) || is_ascii_upper(c); }

bool is_catalog_id_byte(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; }
bool is_featured_id_byte(char c) { return is_ascii_lower(c) || is_ascii_digit(c) || c == '-'; }
bool is_league_code_byte(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Empty text passes, so callers also check the length with a minimum of at least 1.
template <class Predicate>
bool all_bytes(std::string_view text, Predicate predicate) {
    for (const char c : text) {
        if (!predicate(c)) {
            return false;
        }
    }
    return true;
}

bool in_length_range(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max;
}

// The URL after its scheme, cut at the first "?". A "#" is ordinary text here: the desktop
// hands links over whole, and no route uses a fragment.
struct LinkParts {
    // Both members view the text given to split_link and are still percent-encoded.
    std::string_view path;
    std::vector<std::string_view> pairs;
};

// Keeps empty pieces: "id=a&&v=1" gives "id=a", "" and "v=1", and an empty query gives one empty
// pair. The lookups pass over these, as an empty pair cannot begin with a name.
std::vector<std::string_view> split_pairs(std::string_view query) {
    std::vector<std::string_view> pairs;
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) {
            pairs.push_back(query.substr(start));
            return pairs;
        }
        pairs.push_back(query.substr(start, amp - start));
        start = amp + 1;
    }
}

LinkParts split_link(std::string_view rest) {
    LinkParts parts;
    const std::size_t question = rest.find('?');
    // Without a "?" the position is npos, and substr then takes the whole text as the path.
    parts.path = rest.substr(0, question);
    if (question != std::string_view::npos) {
        parts.pairs = split_pairs(rest.substr(question + 1));
    }
    // Runs after the query is cut off, so "doctor/?x=1" and "doctor" both end up with the path
    // "doctor". A bare "join/" becomes "join", which no route accepts.
    while (!parts.path.empty() && parts.path.back() == '/') {
        parts.path.remove_suffix(1);
    }
    return parts;
}

// The value of the first pair that begins with `name` (e.g. "id="), if any. Pairs that merely
// resemble the name are skipped, and only the first match is looked at.
std::optional<std::string_view> first_value(const std::vector<std::string_view>& pairs, std::string_view name) {
    for (const std::string_view pair : pairs) {
        if (pair.starts_with(name)) {
            return pair.substr(name.size());
        }
    }
    return std::nullopt;
}

// Unlike first_value, a repeated name is decided by its last pair: "id=a:b&id=c:d" gives "c:d".
std::optional<std::string_view> last_value(const std::vector<std::string_view>& pairs, std::string_view name) {
    std::optional<std::string_view> found;
    for (const std::string_view pair : pairs) {
        if (pair.starts_with(name)) {
            found = pair.substr(name.size());
        }
    }
    return found;
}

std::optional<DesktopAction> marketplace_plugin(const LinkParts& link) {
    if (link.path != "plugins/install") {
        return std::nullopt;
    }
    const auto raw_id = last_value(link.pairs, "id=");
    if (!raw_id) {
        return std::nullopt;
    }
    // Decoding comes before the checks, so the limits apply to the decoded bytes: "a%3Ab" becomes
    // "a:b", counts as 3 bytes and has the required colon.
    std::string id = base::text::percent_decode(*raw_id);
    if (!in_length_range(id, 1, 72) || !all_bytes(id, is_catalog_id_byte) ||
        id.find(':') == std::string::npos) {
        return std::nullopt;
    }
    desktop_action::InstallMarketplacePlugin action{std::move(id), std::nullopt};
    // Without a "v=" pair the version stays unset, which to_json writes as null.
    if (const auto raw_version = last_value(link.pairs, "v=")) {
        action.version = base::text::percent_decode(*raw_version);
    }
    return action;
}

std::optional<DesktopAction> featured_automation(const LinkParts& link) {
    if (link.path != "automations/install") {
        return std::nullopt;
    }
    const auto id = first_value(link.pairs, "id=");
    // The id is checked as it stands in the link, without decoding. As "%" is not an allowed byte,
    // a percent-encoded id is refused, and so is one with capital letters.
    if (!id || !in_length_range(*id, 2, 50) || !all_bytes(*id, is_featured_id_byte)) {
        return std::nullopt;
    }
    return desktop_action::InstallFeaturedAutomation{std::string(*id)};
}

// Two forms give the same action: "leagues/join?code=ABCD" and "join/ABCD". In the second the code
// is all that follows the prefix, so "join/AB/CD" fails on its inner slash and "join/ABC" on its
// length of 3.
std::optional<DesktopAction> league_join(const LinkParts& link) {
    constexpr std::string_view kJoinPrefix = "join/";
    std::optional<std::string_view> code;
    if (link.path == "leagues/join") {
        code = first_value(link.pairs, "code=");
    } else if (link.path.starts_with(kJoinPrefix)) {
        code = link.path.substr(kJoinPrefix.size());
    }
    if (!code || !in_length_range(*code, 4, 64) || !all_bytes(*code, is_league_code_byte)) {
        return std::nullopt;
    }
    return desktop_action::JoinLeague{std::string(*code)};
}

// Routes without arguments: query pairs are ignored, and the path must match exactly, including
// its case.
std::optional<DesktopAction> plain_route(const LinkParts& link) {
    const std::string_view path = link.path;
    if (path == "open" || path == "launch" || path == "sign-in" || path == "auth/sign-in") {
        return desktop_action::CloudSignIn{};
    }
    if (path == "doctor") {
        return desktop_action::Doctor{};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> strip_app_scheme(std::string_view url) {
    for (const std::string_view scheme : kAppSchemes) {
        if (starts_with_ignoring_ascii_case(url, scheme)) {
            // Only the scheme is compared without regard to case; the rest keeps its own, which
            // matters for ids and codes.
            return std::string(url.substr(scheme.size()));
        }
    }
    return std::nullopt;
}

std::optional<DesktopAction> desktop_action_from_url(std::string_view url) {
    const auto rest = strip_app_scheme(url);
    if (!rest) {
        return std::nullopt;
    }
    // The views in `link` point into the string held by `rest`, so `rest` must remain in scope for
    // the whole loop below.
    const LinkParts link = split_link(*rest);
    // No path is accepted by two recognisers, so their order does not affect the result. A new
    // route that overlaps an existing one would make it matter.
    for (const auto recogniser : {marketplace_plugin, featured_automation, league_join, plain_route}) {
        if (auto action = recogniser(link)) {
            return action;
        }
    }
    return std::nullopt;
}

}  // namespace app
