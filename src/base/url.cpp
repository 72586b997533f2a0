/*
 * Reads URLs in two separate ways. The class keeps a libcurl URL handle that exists only after a
 * successful parse; its accessors ask libcurl for one part at a time and turn an error into an
 * absent value. The free functions at the end never call libcurl: they cut the text at its
 * delimiters, with the origin built on the split, and the split on the scheme check. Their views
 * point into the caller's text, while scheme and origin are returned as new strings.
 */
#include "base/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/text.h"

namespace base {

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// ---- libcurl's parser ---------------------------------------------------------------------------

struct Url::Handle {
    // Owns the libcurl handle and frees it with curl_url_cleanup. curl_url() gives null when out
    // of memory, which parse_with checks before using it.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url{curl_url(), &curl_url_cleanup};
};

Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The moves and the destructor are defaulted here, not in the header, because unique_ptr needs the
// complete Handle type to delete it.
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

Result<Url> Url::parse_with(std::string_view text, unsigned int flags) {
    // libcurl reads a C string: a NUL inside would silently cut the URL short.
    if (text.find('\0') != std::string_view::npos) {
        return fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    }
    auto handle = std::make_unique<Handle>();
    if (!handle->url) {
        return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    }
    // A string_view need not end in a NUL, so libcurl is given a terminated copy.
    const std::string owned(text);
    if (const CURLUcode code = curl_url_set(handle->url.get(), CURLUPART_URL, owned.c_str(), flags);
        code != CURLUE_OK) {
        return fail(curl_url_strerror(code));
    }
    return Url(std::move(handle));
}

Result<Url> Url::parse(std::string_view text, Spaces spaces) {
    unsigned int flags = CURLU_NON_SUPPORT_SCHEME;
    if (spaces == Spaces::encode) {
        flags |= CURLU_URLENCODE;
    }
    return parse_with(text, flags);
}

Result<Url> Url::parse_web(std::string_view text) {
    // Without CURLU_NON_SUPPORT_SCHEME: a scheme libcurl cannot fetch is the fault named, before
    // whatever else such a URL might get wrong.
    auto url = parse_with(text, 0);
    if (!url) {
        return url;
    }
    const auto scheme = url->get(Part::scheme);
    if (!scheme) {
        return fail(scheme.error());
    }
    // libcurl can also parse schemes it fetches but that are no web pages, such as ftp where it is
    // built in; those get the same message as an unknown scheme.
    if (!is_web_scheme(*scheme)) {
        return fail(curl_url_strerror(CURLUE_UNSUPPORTED_SCHEME));
    }
    return url;
}

Result<std::string> Url::get(Part part) const {
    CURLUPart which = CURLUPART_URL;
    switch (part) {
        case Part::whole: which = CURLUPART_URL; break;
        case Part::scheme: which = CURLUPART_SCHEME; break;
        case Part::host: which = CURLUPART_HOST; break;
        case Part::path: which = CURLUPART_PATH; break;
        case Part::query: which = CURLUPART_QUERY; break;
    }
    char* value = nullptr;
    if (const CURLUcode code = curl_url_get(handle_->url.get(), which, &value, 0); code != CURLUE_OK) {
        return fail(curl_url_strerror(code));
    }
    if (value == nullptr) {
        return fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    }
    // The string libcurl returns belongs to the caller, so it is copied and then released with
    // curl_free.
    std::string text(value);
    curl_free(value);
    return text;
}

std::optional<std::string> Url::find(Part part) const {
    auto value = get(part);
    return value ? std::optional<std::string>(std::move(*value)) : std::nullopt;
}

std::optional<std::string> Url::text() const { return find(Part::whole); }
std::optional<std::string> Url::scheme() const { return find(Part::scheme); }
std::optional<std::string> Url::host() const { return find(Part::host); }
std::optional<std::string> Url::path() const { return find(Part::path); }
std::optional<std::string> Url::query() const { return find(Part::query); }

bool Url::is_web() const { return is_web_scheme(scheme().value_or("")); }

bool is_web_url(std::string_view text) {
    const auto url = Url::parse(text);
    return url && url->is_web();
}

// ---- by the text alone --------------------------------------------------------------------------

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A host as the engine writes it has no blanks, controls or delimiters left in it.
bool is_host_text(std::string_view host) {
    return !host.empty() && std::ranges::none_of(host, [](char c) {
        // The cast matters where char is signed: bytes of 0x80 and above would be negative there
        // and count as controls, refusing a host with non-ASCII text.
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

std::optional<std::string> url_scheme(std::string_view text) {
    const auto colon = text.find(':');
    // A colon found at all means the text is not empty, so front() is valid by the time it is
    // read.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) {
        return std::nullopt;
    }
    const std::string_view scheme = text.substr(0, colon);
    if (!std::ranges::all_of(scheme, [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; })) {
        return std::nullopt;
    }
    return text::ascii_lower(scheme);
}

std::optional<UrlText> split_url(std::string_view text) {
    auto scheme = url_scheme(text);
    if (!scheme) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme->size() + 1);
    if (!rest.starts_with("//")) {
        return std::nullopt;
    }
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    // Without a delimiter `end` is npos: the authority then takes everything, but substr(npos)
    // would throw for the rest, hence the separate case.
    return UrlText{
        .scheme = std::move(*scheme),
        .authority = rest.substr(0, end),
        .rest = end == std::string_view::npos ? std::string_view() : rest.substr(end),
    };
}

std::optional<unsigned> url_port(std::string_view digits) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so the end must be reached too:
    // "80a" is refused. 70000 fits an unsigned and is caught by the range check, while "080" reads
    // as 80.
    if (digits.empty() || !is_digit(digits.front()) || error != std::errc() || end != digits.data() + digits.size() ||
        value > 65535) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> url_origin(std::string_view text) {
    const auto split = split_url(text);
    if (!split) {
        return std::nullopt;
    }
    std::string_view authority = split->authority;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 host contains colons itself, so it is taken up to its bracket, and only a colon
    // right after that starts a port.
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
    std::string origin = split->scheme + "://" + text::ascii_lower(host);
    if (!port.empty()) {
        const auto value = url_port(port);
        if (!value) {
            return std::nullopt;
        }
        // A scheme without a known default compares as nullopt, which differs from every number,
        // so its port is kept. A colon with nothing after it adds no port.
        if (default_port(split->scheme) != value) {
            origin += ':' + std::to_string(*value);
        }
    }
    return origin;
}

}  // namespace base
