#pragma once
// An absolute URL taken apart by libcurl's URL parser, for the embedded browser's own checks:
// the addresses the page asks a view to open, and the addresses a view is about to visit.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace browser {

enum class UrlPart { whole, scheme, host, path, query };

class ParsedUrl {
public:
    enum class Spaces {
        refuse,  // a URL as a browser serialises it
        encode,  // a URL as a user types it: spaces and non-ASCII bytes of path and query escaped
    };

    // Any scheme is accepted here (callers decide which ones they serve); the failure is the
    // parser's own description, such as "Bad hostname".
    static base::Result<ParsedUrl> parse(std::string_view text, Spaces spaces = Spaces::refuse);

    ParsedUrl(ParsedUrl&&) noexcept;
    ParsedUrl& operator=(ParsedUrl&&) noexcept;
    ~ParsedUrl();

    // The part as it stands in the URL (escapes kept); nothing when the URL has none. The
    // scheme comes lower-cased, the whole URL in the parser's serialised form.
    std::optional<std::string> get(UrlPart part) const;

private:
    struct Handle;
    explicit ParsedUrl(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace browser
