#pragma once
// URLs, one parser for the whole program. An absolute URL is taken apart by libcurl's parser
// (its messages are the failures); an address the web engine reports, already in its normal
// form, may also be read by its text alone, for its scheme and origin, with any scheme that has
// an authority, as a browser reads it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The schemes of web pages, "http" and "https", in lower case as a parsed URL gives them.
bool is_web_scheme(std::string_view scheme);

class Url {
public:
    enum class Spaces {
        refuse,  // a URL as a browser serialises it
        encode,  // a URL as a user types it: spaces and non-ASCII bytes of path and query escaped
    };

    // Any scheme is accepted here (callers decide which ones they serve); the failure is the
    // parser's own description, such as "Bad hostname".
    static Result<Url> parse(std::string_view text, Spaces spaces = Spaces::refuse);

    // An http or https URL, for an address the program fetches itself. Schemes libcurl cannot
    // fetch are refused before the rest is read, and every scheme but these two fails with its
    // "Unsupported URL scheme"; other faults with its description.
    static Result<Url> parse_web(std::string_view text);

    Url(Url&&) noexcept;
    Url& operator=(Url&&) noexcept;
    ~Url();

    // The parts as they stand in the URL (escapes kept); nothing when the URL has none. The
    // scheme comes lower-cased, the whole URL in the parser's serialised form.
    std::optional<std::string> text() const;
    std::optional<std::string> scheme() const;
    std::optional<std::string> host() const;
    std::optional<std::string> path() const;
    std::optional<std::string> query() const;

    // The scheme is http or https.
    bool is_web() const;

private:
    enum class Part { whole, scheme, host, path, query };
    struct Handle;

    static Result<Url> parse_with(std::string_view text, unsigned int flags);
    explicit Url(std::unique_ptr<Handle> handle);
    Result<std::string> get(Part part) const;
    std::optional<std::string> find(Part part) const;

    std::unique_ptr<Handle> handle_;
};

// `text` parses as a URL and names a web page (scheme http or https).
bool is_web_url(std::string_view text);

// ---- by the text alone ------------------------------------------------------------------------

// The scheme an address starts with ("scheme:", a letter first, then letters, digits, "+", "-"
// or "."), lower-cased; none when it starts with none.
std::optional<std::string> url_scheme(std::string_view text);

// An address of the form "scheme://authority…", read by its text. The authority ends at the
// first "/", "?" or "#"; it is not checked here.
struct UrlText {
    std::string scheme;  // lower-cased
    std::string_view authority;
    std::string_view rest;  // from the end of the authority: path, query and fragment, maybe empty
};
std::optional<UrlText> split_url(std::string_view text);

// A port as a URL writes it: decimal digits only, at most 65535. None otherwise, empty included.
std::optional<unsigned> url_port(std::string_view digits);

// "scheme://host[:port]" of an address with an authority, scheme and host in lower case and a
// scheme's default port left out, as a page's location.origin reads. None for an address
// without a host (mailto:, data:, about:blank, file:///…) or with an unreadable port.
std::optional<std::string> url_origin(std::string_view text);

}  // namespace base
