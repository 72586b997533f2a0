#pragma once
// The source of the files that the application's pages are served from. The window shell asks a
// provider for each requested file; the embedded table of the program is one provider, and a
// provider for live builds can wrap it and delegate to it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// A hash source that a page's policy may need, e.g. "'sha256-…'" for an inline style.
struct CspHash {
    enum class Directive { script, style };
    Directive directive = Directive::script;
    std::string source;
};

// Receives one stored file: its key ("/index.html") and its bytes as the provider keeps them
// (compressed for the embedded table). Both views are valid only during the call.
using AssetVisitor = std::function<void(std::string_view key, std::string_view stored)>;

// Keys are absolute URL paths ("/index.html"). Every const member may be called from any
// thread at the same time; an implementation keeps no unsynchronised mutable state.
class AssetProvider {
public:
    AssetProvider() = default;
    AssetProvider(const AssetProvider&) = delete;
    AssetProvider& operator=(const AssetProvider&) = delete;
    virtual ~AssetProvider() = default;

    // Called once when the application is set up, before the first request.
    virtual void setup() {}

    // The file's bytes, ready to serve, or nothing when there is no such file. A key without a
    // leading "/" gets one, so "index.html" and "/index.html" name the same file.
    std::optional<std::string> get(std::string_view key) const;

    // Visits every stored file once, in no particular order.
    virtual void iterate(const AssetVisitor& visit) const = 0;

    // The hash sources that the page at `html_path` needs in its policy.
    virtual std::vector<CspHash> csp_hashes(std::string_view html_path) const = 0;

protected:
    // `get` with the key already in its absolute form.
    virtual std::optional<std::string> load(std::string_view key) const = 0;
};

inline std::optional<std::string> AssetProvider::get(std::string_view key) const {
    if (key.starts_with('/')) {
        return load(key);
    }
    std::string absolute;
    absolute.reserve(key.size() + 1);
    absolute += '/';
    absolute += key;
    return load(absolute);
}

}  // namespace shell
