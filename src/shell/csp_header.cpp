/*
 * Turns a configured policy and a page's HTML into the header value. Placeholders in the HTML are
 * swapped for nonces first, which rewrites the page and yields the style sources; the provider's
 * hashes are then sorted into style and script sources. Where the configured policy permits, each
 * list is merged into a copy of the directives, and the copy is written out as one string. The
 * settings stay unchanged, but the HTML is edited in place and must be served with the policy made
 * from it.
 */
#include "shell/csp_header.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <random>
#include <utility>

#include "base/text.h"

namespace shell {
namespace {

constexpr std::string_view kStyleSrc = "style-src";
constexpr std::string_view kScriptSrc = "script-src";
constexpr std::string_view kDefaultSrc = "default-src";

// The returned views point into `text`, which must outlive them. Runs of spaces and tabs count as
// one separator, and blank text gives an empty list.
std::vector<std::string_view> sources_of(std::string_view text) {
    std::vector<std::string_view> sources;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
        sources.push_back(text.substr(start, end - start));
        at = end;
    }
    return sources;
}

// Source keywords are case-insensitive.
bool allows_unsafe_inline(std::string_view sources) {
    return std::ranges::any_of(sources_of(sources), [](std::string_view source) {
        return base::text::ascii_lower(source) == "'unsafe-inline'";
    });
}

// Replaces each placeholder with its own nonce; returns the nonces in page order.
std::vector<std::string> replace_placeholders(std::string& html, const NonceSource& next_nonce) {
    std::vector<std::string> nonces;
    std::size_t at = html.find(kStyleNoncePlaceholder);
    if (at == std::string::npos) {
        return nonces;
    }
    std::string out;
    out.reserve(html.size());
    std::size_t copied = 0;
    // Each search starts in the original text just past the last placeholder, so an inserted nonce
    // is not scanned again. With P as the placeholder, "aPbPc" copies "a" and "b" here and leaves
    // "c" to the append after the loop.
    for (; at != std::string::npos; at = html.find(kStyleNoncePlaceholder, copied)) {
        out.append(html, copied, at - copied);
        nonces.push_back(next_nonce());
        out += nonces.back();
        copied = at + kStyleNoncePlaceholder.size();
    }
    out.append(html, copied);
    html = std::move(out);
    return nonces;
}

// Adds `sources` to `directive`. A directive that is not configured starts from default-src,
// the policy in force for it; with neither, nothing restricts the page and nothing is added.
void add_sources(CspDirectives& directives, std::string_view directive,
                 const std::vector<std::string>& sources) {
    // Returning before the lookup matters: a directive that is not configured must not be created
    // when there is nothing to add to it.
    if (sources.empty()) {
        return;
    }
    auto found = directives.find(std::string(directive));
    if (found == directives.end()) {
        const auto fallback = directives.find(std::string(kDefaultSrc));
        if (fallback == directives.end()) {
            return;
        }
        // Browsers stop consulting default-src for a directive once it is present, so its sources
        // are copied in. With default-src 'self' and the source 'nonce-ab', style-src becomes
        // 'self' 'nonce-ab'.
        found = directives.emplace(std::string(directive), fallback->second).first;
    }
    std::string& value = found->second;
    for (const std::string& source : sources) {
        if (!value.empty()) {
            value += ' ';
        }
        value += source;
    }
}

// Follows the same fallback as add_sources, so the 'unsafe-inline' check sees the very list that
// additions would join.
std::string effective_sources(const CspDirectives& directives, std::string_view directive) {
    if (const auto found = directives.find(std::string(directive)); found != directives.end()) {
        return found->second;
    }
    const auto fallback = directives.find(std::string(kDefaultSrc));
    return fallback == directives.end() ? std::string() : fallback->second;
}

bool may_add_to(const PagePolicySettings& settings, std::string_view directive) {
    const bool unmodified = std::ranges::find(settings.unmodified_directives, directive) !=
                            settings.unmodified_directives.end();
    return !unmodified && !allows_unsafe_inline(effective_sources(settings.directives, directive));
}

}  // namespace

std::string random_nonce() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A call may deliver fewer bytes than asked or be interrupted by a signal; the loop then
        // goes on from `filled`. Any other failure leaves the array short and leads to the
        // fallback, which rewrites all 16 bytes.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    if (filled < bytes.size()) {
        // Only a kernel without getrandom gets here; the library's device reads /dev/urandom.
        std::random_device device;
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(device());
        }
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string nonce;
    nonce.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        nonce += kDigits[byte >> 4];
        nonce += kDigits[byte & 0x0f];
    }
    return nonce;
}

std::string format_csp(const CspDirectives& directives) {
    std::string out;
    // The map iterates in name order, so equal directives give equal text. The separator precedes
    // every entry but the first, which leaves no trailing semicolon.
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) {
            out += "; ";
        }
        out += name;
        if (!sources.empty()) {
            out += ' ';
            out += sources;
        }
    }
    return out;
}

std::string build_page_policy(std::string& html, const PagePolicySettings& settings,
                              std::span<const CspHash> hashes, const NonceSource& next_nonce) {
    // Runs whether or not style-src may be extended, so the placeholder text does not reach the
    // browser even when the nonces go unused in the policy.
    const std::vector<std::string> nonces = replace_placeholders(html, next_nonce);

    std::vector<std::string> style_sources;
    std::vector<std::string> script_sources;
    for (const std::string& nonce : nonces) {
        style_sources.push_back("'nonce-" + nonce + "'");
    }
    for (const CspHash& hash : hashes) {
        (hash.directive == CspHash::Directive::style ? style_sources : script_sources)
            .push_back(hash.source);
    }

    CspDirectives directives = settings.directives;
    // Both checks read the configured directives, not the copy being changed, so the style
    // additions cannot affect the script decision.
    if (may_add_to(settings, kStyleSrc)) {
        add_sources(directives, kStyleSrc, style_sources);
    }
    if (may_add_to(settings, kScriptSrc)) {
        add_sources(directives, kScriptSrc, script_sources);
    }
    return format_csp(directives);
}

}  // namespace shell
