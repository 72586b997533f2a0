#pragma once
// Turns a request of the application's custom protocol into a file to serve: finds the file
// through the asset provider (with the fallbacks that let client-side routes load the app),
// detects its type, and gives HTML pages their Content-Security-Policy.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/csp_header.h"

namespace shell {

inline constexpr std::string_view kCspHeaderName = "Content-Security-Policy";

struct ServedAsset {
    std::string path;  // the key that answered, e.g. "/index.html"
    std::string bytes;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // set for paths ending in ".html"
};

// Receives one debug-level message per fallback taken.
using DebugSink = std::function<void(std::string_view message)>;

// resolve() may run on any thread at once; the nonce source and debug sink must allow that.
class AssetResolver {
public:
    // Without a sink, fallbacks go to the program's log at debug level.
    AssetResolver(std::shared_ptr<const AssetProvider> provider, PagePolicySettings policy,
                  NonceSource nonces = random_nonce, DebugSink debug = {});

    // `request_path` is the URL's path, without query and fragment. In turn: one trailing "/"
    // is dropped; the path is percent-decoded (invalid UTF-8 becomes U+FFFD); empty becomes
    // "index.html", else one leading "/" is dropped. Then the path, the path + ".html", the
    // path + "/index.html" and "index.html" are tried; the first that the provider has is
    // served. Fails with "asset not found: {path}" when none is there. The content type comes
    // from the decoded path and the served bytes.
    base::Result<ServedAsset> resolve(std::string_view request_path) const;

    const AssetProvider& provider() const { return *provider_; }

private:
    std::shared_ptr<const AssetProvider> provider_;
    PagePolicySettings policy_;
    NonceSource nonces_;
    DebugSink debug_;
};

}  // namespace shell
