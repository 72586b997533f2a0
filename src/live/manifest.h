#pragma once
// The signed description of a live build and the one procedure that turns it into a trusted
// payload, plus the small rules every user of a live build shares: build ids and digest texts
// (safe relative paths are release/member_names.h).
//
// A manifest is a JSON object {"payload": "<JSON text>", "signature": "<base64>"}. The payload
// stays the exact text that was signed; it is parsed only after its signature verified.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_decode.h"
#include "base/json_reader.h"
#include "base/result.h"

namespace live_update {

// The only payload kind this program understands.
inline constexpr std::string_view live_payload_kind = "kestrova-live/v1";
// Every build must carry its user interface's entry page.
inline constexpr std::string_view ui_index_path = "ui/index.html";
// The name of the signed manifest stored in each build directory.
inline constexpr std::string_view manifest_file_name = "manifest.json";
inline constexpr std::size_t max_build_id_length = 96;

struct LivePayload {
    std::string kind;
    std::string platform;
    std::string build;
    std::uint64_t seq = 0;
    std::uint64_t commit_time = 0;  // Unix seconds
    std::uint32_t native_abi = 0;
    // Absent, null or empty: no bound.
    std::optional<std::string> min_native_version;
    std::optional<std::string> max_native_version;
    std::string sha256;  // digest text of the package archive
    std::uint64_t size = 0;  // of the package archive, in bytes
    std::string app_version;  // informational
    std::string revision;     // informational
    std::string created_at;   // informational
    std::string sidecar;      // relative path of the sidecar executable, a key of `files`
    std::map<std::string, std::string> files;  // relative path -> digest text, in byte order

    friend bool operator==(const LivePayload&, const LivePayload&) = default;
};

struct SignedManifest {
    std::string payload;    // the signed JSON text, never re-serialised
    std::string signature;  // base64 of a minisign signature file's text

    friend bool operator==(const SignedManifest&, const SignedManifest&) = default;
};

// Reads a manifest object from a parsed tree (for instance inside a feed answer). Messages are
// the reader's: "missing field `payload` at line 1 column 2", ... expected struct SignedManifest.
base::Result<SignedManifest> read_signed_manifest(const base::json::Node& node);

// Parses a whole text as a manifest object, strictly (duplicate keys, trailing text refused).
base::Result<SignedManifest> parse_signed_manifest(std::string_view json);

// The bytes of a stored manifest.json: pretty-printed with two-space indentation, "payload"
// first, no newline after the closing brace.
std::string signed_manifest_file_text(const SignedManifest& manifest);

// Parses payload text as a LivePayload without any check beyond the record's shape; messages
// are the reader's, naming "struct LivePayload".
base::Result<LivePayload> parse_live_payload(std::string_view json);

// Verifies the manifest's signature over its payload with the public key (base64 of a minisign
// public-key file) and checks the payload's shape and rules. The first failing step gives one
// of: the release::decode_b64_text messages, "invalid public key: {e}", "invalid signature: {e}",
// "signature does not verify: {e}", "invalid payload: {e}", "not a live build manifest ({kind})",
// "invalid build id", "invalid package sha256", "empty file list", "invalid file entry {path}",
// "sidecar is not in the file list", "ui/index.html is not in the file list".
base::Result<LivePayload> verify_manifest(const SignedManifest& manifest, std::string_view pubkey_base64);

// 1 to 96 bytes of ASCII letters, digits, '.', '_' and '-', not starting with '.'.
bool is_valid_build_id(std::string_view id);

// Exactly 64 hexadecimal digits of either case.
bool is_hex_sha256(std::string_view text);

// Equal digest texts, compared without regard to ASCII case.
bool digests_equal(std::string_view a, std::string_view b);

}  // namespace live_update

// Lets other records hold a manifest as a field: r.optional<live_update::SignedManifest>("manifest").
template <>
struct base::json::Decoder<live_update::SignedManifest> {
    static base::Result<live_update::SignedManifest> decode(const Node& node) {
        return live_update::read_signed_manifest(node);
    }
};
