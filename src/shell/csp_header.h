#pragma once
// The Content-Security-Policy header of a served HTML page: the configured directives, with
// fresh nonces for the page's inline styles and the provider's hash sources added where that
// does not weaken or break the configured policy.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/csp.h"

namespace shell {

// Written by the web export into <style nonce="…"> and the like; each occurrence in a served
// page becomes its own fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__CASEMENT_STYLE_NONCE__";

// Gives a new, unpredictable nonce (base64 alphabet) on every call; called from any thread.
using NonceSource = std::function<std::string()>;

// 16 bytes from the operating system's random source, as 32 hexadecimal digits.
std::string random_nonce();

struct PagePolicySettings {
    CspDirectives directives;
    // Directives the shell must leave exactly as configured: no nonce or hash is ever added.
    std::vector<std::string> unmodified_directives;
};

// Replaces every style nonce placeholder in `html` and returns the header's value:
// "directive sources; directive sources" in the directives' order.
//
// A nonce or hash is added to style-src (script-src for script hashes) unless the directive is
// listed as unmodified, or its sources allow 'unsafe-inline': browsers ignore 'unsafe-inline'
// as soon as a nonce or hash is present, so adding one would block every inline style (or
// script) that the configured policy allows. A directive that is not configured starts from
// default-src's sources; with no default-src either, nothing is added.
std::string build_page_policy(std::string& html, const PagePolicySettings& settings,
                              std::span<const CspHash> hashes, const NonceSource& next_nonce);

// "directive sources; directive sources"; a directive without sources is written alone.
std::string format_csp(const CspDirectives& directives);

}  // namespace shell
