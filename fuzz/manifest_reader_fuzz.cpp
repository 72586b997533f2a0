// Live build manifests from the network and from disk: any bytes must give a manifest, a
// payload or a message, never a crash. The bytes are read four ways: as a stored manifest
// file, as minisign key and signature files, as base64 text, and as payload text that a fixed
// key signs here, so that the payload rules after the signature check are reached too.
// Whatever verification accepts must obey those rules.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "live/manifest.h"
#include "release/base64_text.h"
#include "release/member_names.h"
#include "release/minisign.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// A fixed key pair, and the minisign texts made with it.
struct FuzzKey {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::string key_id = std::string("fuzzkey!", 8);
    std::string pubkey_base64;

    FuzzKey() {
        check(sodium_init() >= 0, "sodium_init");
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(0x5a);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        const std::string line = base::base64::encode("Ed" + key_id + bytes(public_key.data(), public_key.size()));
        pubkey_base64 = base::base64::encode("untrusted comment: fuzz key\n" + line + "\n");
    }

    static std::string bytes(const unsigned char* data, std::size_t size) {
        return std::string(reinterpret_cast<const char*>(data), size);
    }

    std::string sign(std::string_view message, const char* algorithm) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        const auto* data = reinterpret_cast<const unsigned char*>(message.data());
        if (std::string_view(algorithm) == "ED") {
            std::array<unsigned char, crypto_generichash_BYTES_MAX> prehash{};
            crypto_generichash(prehash.data(), prehash.size(), data, message.size(), nullptr, 0);
            crypto_sign_detached(signature.data(), nullptr, prehash.data(), prehash.size(), secret_key.data());
        } else {
            crypto_sign_detached(signature.data(), nullptr, data, message.size(), secret_key.data());
        }
        const std::string comment = "timestamp:0";
        const std::string global_message = bytes(signature.data(), signature.size()) + comment;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), secret_key.data());
        const std::string file = "untrusted comment: fuzz\n" +
                                 base::base64::encode(algorithm + key_id + bytes(signature.data(), signature.size())) +
                                 "\ntrusted comment: " + comment + "\n" +
                                 base::base64::encode(bytes(global.data(), global.size())) + "\n";
        return base::base64::encode(file);
    }
};

const FuzzKey& fuzz_key() {
    static const FuzzKey key;
    return key;
}

void check_accepted(const live_update::LivePayload& payload) {
    check(payload.kind == live_update::live_payload_kind, "kind");
    check(live_update::is_valid_build_id(payload.build), "build id");
    check(live_update::is_hex_sha256(payload.sha256), "package digest");
    check(!payload.files.empty(), "files");
    for (const auto& [path, digest] : payload.files) {
        check(release::is_safe_relative_path(path), "safe path");
        // No piece of an accepted path may step out of the build directory or be empty.
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = path.find('/', start);
            const std::string_view piece = std::string_view(path).substr(start, slash - start);
            check(!piece.empty() && piece != "..", "plain path pieces");
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        check(live_update::is_hex_sha256(digest), "file digest");
    }
    check(payload.files.contains(payload.sidecar), "sidecar listed");
    check(payload.files.contains(std::string(live_update::ui_index_path)), "index listed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const FuzzKey& key = fuzz_key();

    // As a stored manifest.json: whatever reads must write out and read back the same.
    if (const auto manifest = live_update::parse_signed_manifest(text)) {
        const auto again = live_update::parse_signed_manifest(live_update::signed_manifest_file_text(*manifest));
        check(again.has_value() && *again == *manifest, "manifest round trip");
        if (const auto payload = live_update::verify_manifest(*manifest, key.pubkey_base64)) {
            check_accepted(*payload);
        }
    }

    // As the minisign files themselves, and as base64 text.
    (void)release::minisign::parse_public_key(text);
    if (const auto signature = release::minisign::parse_signature(text)) {
        if (const auto public_key = release::minisign::parse_public_key(
                *release::decode_b64_text(key.pubkey_base64))) {
            (void)release::minisign::verify(*public_key, *signature, text);
        }
    }
    (void)release::decode_b64_text(text);

    // As payload text under a genuine signature: the rules after the signature check decide.
    // The algorithm alternates with the input's length; both reach the same payload rules.
    const live_update::SignedManifest manifest{std::string(text), key.sign(text, size % 2 == 0 ? "ED" : "Ed")};
    if (const auto payload = live_update::verify_manifest(manifest, key.pubkey_base64)) {
        check_accepted(*payload);
    }
    return 0;
}
