/*
 * Wraps a libcurl URL handle in a move-only object: parse fills a new handle from text, and get
 * copies single parts out of it as strings. libcurl's error codes become the failure text in parse
 * and an empty optional in get. A moved-from ParsedUrl holds no handle, so get must not be called
 * on it.
 */
#include "browser/parsed_url.h"

#include <curl/curl.h>

#include <utility>

namespace browser {

struct ParsedUrl::Handle {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url{curl_url(), &curl_url_cleanup};
};

ParsedUrl::ParsedUrl(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Handle to
// delete it.
ParsedUrl::ParsedUrl(ParsedUrl&&) noexcept = default;
ParsedUrl& ParsedUrl::operator=(ParsedUrl&&) noexcept = default;
ParsedUrl::~ParsedUrl() = default;

base::Result<ParsedUrl> ParsedUrl::parse(std::string_view text, Spaces spaces) {
    // libcurl reads a C string: a NUL inside would silently cut the URL short.
    if (text.find('\0') != std::string_view::npos) {
        return base::fail(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    }
    auto handle = std::make_unique<Handle>();
    if (!handle->url) {
        return base::fail(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    }
    // Without this flag libcurl refuses schemes it does not support itself. No default scheme is
    // set, so text without one, such as "a/b", fails.
    unsigned int flags = CURLU_NON_SUPPORT_SCHEME;
    if (spaces == Spaces::encode) {
        flags |= CURLU_URLENCODE;
    }
    const std::string owned(text);
    if (const CURLUcode code = curl_url_set(handle->url.get(), CURLUPART_URL, owned.c_str(), flags);
        code != CURLUE_OK) {
        return base::fail(curl_url_strerror(code));
    }
    return ParsedUrl(std::move(handle));
}

std::optional<std::string> ParsedUrl::get(UrlPart part) const {
    CURLUPart which = CURLUPART_URL;
    switch (part) {
        case UrlPart::whole: which = CURLUPART_URL; break;
        case UrlPart::scheme: which = CURLUPART_SCHEME; break;
        case UrlPart::host: which = CURLUPART_HOST; break;
        case UrlPart::path: which = CURLUPART_PATH; break;
        case UrlPart::query: which = CURLUPART_QUERY; break;
    }
    char* value = nullptr;
    if (curl_url_get(handle_->url.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    // libcurl allocated the value, so it is copied first and then released with curl_free.
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace browser
