/*
 * Turns the signed text of a live build into a LivePayload and holds the rules for build ids and
 * digest texts. Data moves in two stages: a manifest object is read into payload text plus
 * signature, then verify_manifest checks the signature over that exact text before parsing it as
 * JSON in its turn. Failures come back as a base::Result with a message, and the first failing
 * step ends the procedure. parse_live_payload on its own checks only the record's shape, so a
 * caller that needs a signed payload must go through verify_manifest.
 */
#include "live/manifest.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "release/base64_text.h"
#include "release/member_names.h"
#include "release/minisign.h"

namespace live_update {
namespace {

namespace json = base::json;

// Plain ASCII range tests depend on no locale and are well defined for bytes above 0x7f, which may
// be negative as char.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

base::Result<LivePayload> read_live_payload(const json::Node& node) {
    // Fields are asked for in declaration order, so that of several missing fields the first
    // declared one is named.
    return json::decode_record(node, "struct LivePayload", [](json::RecordReader& r) {
        LivePayload p;
        p.kind = r.required<std::string>("kind");
        p.platform = r.required<std::string>("platform");
        p.build = r.required<std::string>("build");
        p.seq = r.required<std::uint64_t>("seq");
        p.commit_time = r.required<std::uint64_t>("commitTime");
        p.native_abi = r.required<std::uint32_t>("nativeAbi");
        p.min_native_version = r.optional<std::string>("minNativeVersion");
        p.max_native_version = r.optional<std::string>("maxNativeVersion");
        p.sha256 = r.required<std::string>("sha256");
        p.size = r.required<std::uint64_t>("size");
        // A missing informational text becomes an empty string, so leaving one out does not fail
        // the decode.
        p.app_version = r.optional_or<std::string>("appVersion", {});
        p.revision = r.optional_or<std::string>("revision", {});
        p.created_at = r.optional_or<std::string>("createdAt", {});
        p.sidecar = r.required<std::string>("sidecar");
        p.files = r.required_map<std::string>("files");
        return p;
    });
}

}  // namespace

base::Result<SignedManifest> read_signed_manifest(const json::Node& node) {
    return json::decode_record(node, "struct SignedManifest", [](json::RecordReader& r) {
        SignedManifest m;
        m.payload = r.required<std::string>("payload");
        m.signature = r.required<std::string>("signature");
        return m;
    });
}

base::Result<SignedManifest> parse_signed_manifest(std::string_view text) {
    auto node = json::parse_strict(text);
    if (!node) {
        return base::fail(std::move(node.error()));
    }
    return read_signed_manifest(*node);
}

std::string signed_manifest_file_text(const SignedManifest& manifest) {
    // The ordered variant keeps keys in insertion order, so the two assignments below fix the
    // order in the file.
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["payload"] = manifest.payload;
    value["signature"] = manifest.signature;
    return json::to_pretty(value, json::TrailingNewline::no);
}

base::Result<LivePayload> parse_live_payload(std::string_view text) {
    auto node = json::parse_strict(text);
    if (!node) {
        return base::fail(std::move(node.error()));
    }
    return read_live_payload(*node);
}

base::Result<LivePayload> verify_manifest(const SignedManifest& manifest, std::string_view pubkey_base64) {
    auto key_text = release::decode_b64_text(pubkey_base64);
    if (!key_text) {
        return base::fail(std::move(key_text.error()));
    }
    auto key = release::minisign::parse_public_key(*key_text);
    if (!key) {
        return base::fail("invalid public key: " + key.error());
    }
    auto signature_text = release::decode_b64_text(manifest.signature);
    if (!signature_text) {
        return base::fail(std::move(signature_text.error()));
    }
    auto signature = release::minisign::parse_signature(*signature_text);
    if (!signature) {
        return base::fail("invalid signature: " + signature.error());
    }
    // The signature covers the payload's exact bytes. Parsing and writing the JSON again could
    // change spacing or escapes, and the check would then fail.
    if (auto verified = release::minisign::verify(*key, *signature, manifest.payload); !verified) {
        return base::fail("signature does not verify: " + verified.error());
    }

    // Only text that the release service signed is parsed from here on.
    auto payload = parse_live_payload(manifest.payload);
    if (!payload) {
        return base::fail("invalid payload: " + payload.error());
    }
    // Tested ahead of the other rules, so a signed document of another kind is reported by its
    // kind and not by some rule it was never meant to meet.
    if (payload->kind != live_payload_kind) {
        return base::fail("not a live build manifest (" + payload->kind + ")");
    }
    if (!is_valid_build_id(payload->build)) {
        return base::fail("invalid build id");
    }
    if (!is_hex_sha256(payload->sha256)) {
        return base::fail("invalid package sha256");
    }
    // The sidecar lookup would refuse an empty list too, but with a message that hides the cause.
    if (payload->files.empty()) {
        return base::fail("empty file list");
    }
    // The map iterates in byte order, so of several bad entries the one with the smallest path is
    // named each time.
    for (const auto& [path, digest] : payload->files) {
        if (!release::is_safe_relative_path(path) || !is_hex_sha256(digest)) {
            return base::fail("invalid file entry " + path);
        }
    }
    // Being a key of `files` also means the sidecar path has passed the path rule in the loop
    // above, so it needs no test of its own.
    if (!payload->files.contains(payload->sidecar)) {
        return base::fail("sidecar is not in the file list");
    }
    if (!payload->files.contains(std::string(ui_index_path))) {
        return base::fail(std::string(ui_index_path) + " is not in the file list");
    }
    return payload;
}

bool is_valid_build_id(std::string_view id) {
    if (id.empty() || id.size() > max_build_id_length || id.front() == '.') {
        return false;
    }
    // With '/' excluded here and a leading '.' refused above, an id is one plain path component
    // and can't be "." or "..".
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

bool is_hex_sha256(std::string_view text) {
    // SHA-256 gives 32 bytes, written as two digits each.
    return text.size() == 64 && std::ranges::all_of(text, is_hex_digit);
}

bool digests_equal(std::string_view a, std::string_view b) {
    // The size test must come first: std::equal reads as many characters from `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace live_update
