#pragma once
// Signed fixtures for tests: minisign key pairs made with libsodium, their public-key texts in
// every form the program meets them (key line, key file, base64 of the key file), signature
// files in the pre-hashed and the legacy algorithm, and live builds signed with them.
//
// Signatures come back as parts as well as text, so that a test can change exactly one piece
// (algorithm, key id, trusted comment, either signature) and show that the verifier notices.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "live/compatibility.h"
#include "live/manifest.h"

namespace support {

enum class MinisignAlgorithm {
    prehashed,  // "ED": BLAKE2b-512 of the message is signed, as current minisign does
    legacy,     // "Ed": the message itself is signed
};

inline constexpr std::string_view default_trusted_comment = "timestamp:1700000000\tfile:payload.json";

// Every piece of a minisign signature file.
struct MinisignSignatureParts {
    std::string untrusted_comment = "signature from minisign secret key";
    std::string algorithm = "ED";  // two bytes
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};

    // The four lines of a signature file, each ending in a newline.
    std::string file_text() const;
    // Base64 of file_text(), as a manifest's "signature" carries it.
    std::string file_base64() const;
};

class MinisignKeyPair {
public:
    // A fresh random key with a random key id.
    static MinisignKeyPair generate();
    // The same key for the same seed byte, for fixtures that must not change between runs.
    static MinisignKeyPair from_seed(std::uint8_t seed);

    const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

    // Base64 of "Ed", the key id and the public key: the second line of a key file.
    std::string public_key_line() const;
    // "untrusted comment: minisign public key <ID>\n<line>\n", as `minisign -G` writes it.
    std::string public_key_file_text() const;
    // Base64 of the key file's text: the form the application configuration carries.
    std::string public_key_base64() const;

    MinisignSignatureParts sign_parts(std::string_view message,
                                      MinisignAlgorithm algorithm = MinisignAlgorithm::prehashed,
                                      std::string_view trusted_comment = default_trusted_comment) const;
    // The text of a signature file for `message`.
    std::string sign(std::string_view message, MinisignAlgorithm algorithm = MinisignAlgorithm::prehashed,
                     std::string_view trusted_comment = default_trusted_comment) const;

    // Recomputes the global signature over parts.signature and parts.trusted_comment, for a test
    // that changed one of them and wants only that change to count.
    void reseal(MinisignSignatureParts& parts) const;

private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

// ---- Live builds ----

// A payload that passes every rule, for build `build` with sequence `seq`. Its files map holds
// the given contents' digests; without contents it lists "bin/sidecar" and "ui/index.html" with
// the digests of the sample contents of sample_build_files().
live_update::LivePayload sample_live_payload(std::string build = "b1", std::uint64_t seq = 1);
// The application the sample payloads are made for: their platform and ABI, and a commit time
// before theirs.
live_update::NativeInfo sample_live_app();
std::map<std::string, std::string> sample_build_files();
// Sets payload.files to the digests of `contents` (path -> bytes).
void set_file_digests(live_update::LivePayload& payload, const std::map<std::string, std::string>& contents);

// The payload as JSON text with camelCase keys in the usual order, pretty-printed. The version
// bounds are left out when they are none.
std::string live_payload_text(const live_update::LivePayload& payload);

// A manifest whose signature covers exactly `payload_text`.
live_update::SignedManifest sign_live_manifest(const MinisignKeyPair& key, std::string payload_text,
                                               MinisignAlgorithm algorithm = MinisignAlgorithm::prehashed);
live_update::SignedManifest sign_live_manifest(const MinisignKeyPair& key, const live_update::LivePayload& payload);

// Writes an installed build as the installer leaves it: `<root>/<payload.build>/` with each of
// `contents` and a signed manifest.json. Returns the build directory.
std::filesystem::path write_signed_build(const std::filesystem::path& root, const MinisignKeyPair& key,
                                         const live_update::LivePayload& payload,
                                         const std::map<std::string, std::string>& contents);

}  // namespace support
