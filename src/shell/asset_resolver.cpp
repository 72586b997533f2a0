/*
 * Maps a requested URL path to stored bytes by trying a fixed list of candidate names, then works
 * out the content type and page policy for the one that answered. decoded_path normalises the
 * request, resolve walks the candidates through the provider, and key_of turns the winner into an
 * absolute key. resolve changes no member, so concurrent calls share only the provider, the policy
 * and the two callbacks.
 */
#include "shell/asset_resolver.h"

#include <array>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "shell/content_type.h"
#include "shell/identity.h"

namespace shell {
namespace {

// The provider's key for a candidate path: absolute, as the provider itself makes it.
std::string key_of(std::string_view candidate) {
    return candidate.starts_with('/') ? std::string(candidate) : "/" + std::string(candidate);
}

// The decoded path of steps 1-3, from which the candidates and the content type derive.
std::string decoded_path(std::string_view request_path) {
    // Stripped before decoding, so only a literal slash counts: "/docs/" gives "docs", while
    // "/docs%2F" keeps its slash as "docs/".
    if (request_path.ends_with('/')) {
        request_path.remove_suffix(1);
    }
    std::string path = base::text::percent_decode(request_path);
    if (path.empty()) {
        return "index.html";
    }
    if (path.starts_with('/')) {
        path.erase(0, 1);
    }
    return path;
}

}  // namespace

AssetResolver::AssetResolver(std::shared_ptr<const AssetProvider> provider,
                             PagePolicySettings policy, NonceSource nonces, DebugSink debug)
    : provider_(std::move(provider)),
      policy_(std::move(policy)),
      nonces_(std::move(nonces)),
      debug_(std::move(debug)) {
    if (!debug_) {
        debug_ = [](std::string_view message) { base::log::debug(kShellName, "{}", message); };
    }
}

base::Result<ServedAsset> AssetResolver::resolve(std::string_view request_path) const {
    const std::string path = decoded_path(request_path);
    const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                                "index.html"};

    std::optional<std::string> bytes;
    std::size_t answered = 0;
    for (; answered < candidates.size(); ++answered) {
        if (answered > 0) {
            debug_("asset \"" + candidates[answered - 1] + "\" not found; falling back to \"" +
                   candidates[answered] + "\"");
        }
        bytes = provider_->get(candidates[answered]);
        if (bytes) {
            break;
        }
    }
    // When every candidate missed, answered is 4, one past the last index, so this return must
    // come before the indexing below.
    if (!bytes) {
        return base::fail("asset not found: " + path);
    }

    ServedAsset served;
    served.path = key_of(candidates[answered]);
    if (served.path.ends_with(".html")) {
        served.content_security_policy =
            build_page_policy(*bytes, policy_, provider_->csp_hashes(served.path), nonces_);
    }
    served.content_type = content_type_for(path, *bytes);
    // Moved last, because the policy and the content type above are both worked out from these
    // bytes.
    served.bytes = std::move(*bytes);
    return served;
}

}  // namespace shell
