/*
 * Builds minisign key pairs and signatures with libsodium, then uses them to sign sample live
 * builds. A message becomes signature parts, the parts become the text of a signature file, and
 * the base64 of that text becomes a manifest's signature. For a build on disk, the payload is
 * first turned into JSON, that exact text is signed, and the signed manifest is written beside the
 * build's files. Both ways of making a key initialise libsodium first, so whatever signs with such
 * a key can rely on it.
 */
#include "support/minisign_signer.h"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json_writer.h"
#include "release/sha256.h"

namespace support {
namespace {

// sodium_init() returns 1 when the library is already initialised, so only a negative result is a
// failure and repeated calls do no harm.
void ensure_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

std::string as_text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The result points into the caller's text and is not null-terminated, so it is always passed on
// together with the size.
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

void write_bytes(const std::filesystem::path& file, std::string_view content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open also leaves the stream in a failed state, so it is caught here too.
    if (!out) {
        throw std::runtime_error("could not write " + file.string());
    }
}

}  // namespace

std::string MinisignSignatureParts::file_text() const {
    // With a two-byte algorithm this block is 2 + 8 + 64 = 74 raw bytes before encoding. The
    // fields are taken as they stand and nothing is signed again, so a piece changed by a test
    // reaches the text unchanged.
    std::string first = algorithm;
    first += as_text(key_id.data(), key_id.size());
    first += as_text(signature.data(), signature.size());
    return "untrusted comment: " + untrusted_comment + "\n" + base::base64::encode(first) + "\n" +
           "trusted comment: " + trusted_comment + "\n" +
           base::base64::encode(as_text(global_signature.data(), global_signature.size())) + "\n";
}

std::string MinisignSignatureParts::file_base64() const { return base::base64::encode(file_text()); }

MinisignKeyPair MinisignKeyPair::generate() {
    ensure_sodium();
    MinisignKeyPair pair;
    crypto_sign_keypair(pair.public_key_.data(), pair.secret_key_.data());
    randombytes_buf(pair.key_id_.data(), pair.key_id_.size());
    return pair;
}

MinisignKeyPair MinisignKeyPair::from_seed(std::uint8_t seed) {
    ensure_sodium();
    MinisignKeyPair pair;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed_bytes{};
    seed_bytes.fill(seed);
    crypto_sign_seed_keypair(pair.public_key_.data(), pair.secret_key_.data(), seed_bytes.data());
    // The key id also follows from the seed, wrapping at 256: seed 250 gives the bytes 250 to 255,
    // then 0 and 1.
    for (std::size_t i = 0; i < pair.key_id_.size(); ++i) {
        pair.key_id_[i] = static_cast<std::uint8_t>(seed + i);
    }
    return pair;
}

// The encoded bytes are 2 + 8 + 32 = 42. The prefix is "Ed" even for a key that goes on to make
// prehashed "ED" signatures.
std::string MinisignKeyPair::public_key_line() const {
    return base::base64::encode("Ed" + as_text(key_id_.data(), key_id_.size()) +
                                as_text(public_key_.data(), public_key_.size()));
}

std::string MinisignKeyPair::public_key_file_text() const {
    // minisign shows the key id as a little-endian number in upper-case hexadecimal.
    std::uint64_t id = 0;
    // Goes from the last byte to the first, so the last ends up most significant: from_seed(1) has
    // the id bytes 1 to 8 and is shown as 0807060504030201. The index is tested before it is
    // decremented, which lets an unsigned counter stop after 0.
    for (std::size_t i = key_id_.size(); i-- > 0;) {
        id = (id << 8) | key_id_[i];
    }
    // Sixteen hexadecimal digits and the terminating null.
    char shown[17];
    std::snprintf(shown, sizeof shown, "%016" PRIX64, id);
    return std::string("untrusted comment: minisign public key ") + shown + "\n" + public_key_line() + "\n";
}

std::string MinisignKeyPair::public_key_base64() const { return base::base64::encode(public_key_file_text()); }

MinisignSignatureParts MinisignKeyPair::sign_parts(std::string_view message, MinisignAlgorithm algorithm,
                                                   std::string_view trusted_comment) const {
    MinisignSignatureParts parts;
    parts.key_id = key_id_;
    parts.trusted_comment = std::string(trusted_comment);
    if (algorithm == MinisignAlgorithm::prehashed) {
        parts.algorithm = "ED";
        std::array<unsigned char, crypto_generichash_BYTES_MAX> prehash{};
        // An unkeyed BLAKE2b hash at its full 64 bytes. The signature below covers this hash
        // instead of the message, and a different output length would give a different hash, not a
        // shortened one.
        crypto_generichash(prehash.data(), prehash.size(), bytes_of(message), message.size(), nullptr, 0);
        crypto_sign_detached(parts.signature.data(), nullptr, prehash.data(), prehash.size(), secret_key_.data());
    } else {
        parts.algorithm = "Ed";
        crypto_sign_detached(parts.signature.data(), nullptr, bytes_of(message), message.size(), secret_key_.data());
    }
    // Comes last because the global signature covers the signature and trusted comment set above.
    reseal(parts);
    return parts;
}

std::string MinisignKeyPair::sign(std::string_view message, MinisignAlgorithm algorithm,
                                  std::string_view trusted_comment) const {
    return sign_parts(message, algorithm, trusted_comment).file_text();
}

void MinisignKeyPair::reseal(MinisignSignatureParts& parts) const {
    // Covers the 64 raw signature bytes followed directly by the comment's text, without the
    // "trusted comment: " label or a newline. It is signed as it is, without prehashing, whichever
    // algorithm made the first signature.
    const std::string global = as_text(parts.signature.data(), parts.signature.size()) + parts.trusted_comment;
    crypto_sign_detached(parts.global_signature.data(), nullptr, bytes_of(global), global.size(), secret_key_.data());
}

std::map<std::string, std::string> sample_build_files() {
    return {
        {"bin/sidecar", "#!/bin/sh\necho sidecar\n"},
        {"ui/index.html", "<!doctype html><title>live</title>\n"},
    };
}

void set_file_digests(live_update::LivePayload& payload, const std::map<std::string, std::string>& contents) {
    // Drops the earlier entries, so that the map lists exactly the paths in the contents given.
    payload.files.clear();
    for (const auto& [path, bytes] : contents) {
        payload.files[path] = release::sha256_hex(bytes);
    }
}

live_update::LivePayload sample_live_payload(std::string build, std::uint64_t seq) {
    live_update::LivePayload payload;
    payload.kind = std::string(live_update::live_payload_kind);
    payload.platform = "linux-x86_64";
    payload.build = std::move(build);
    payload.seq = seq;
    payload.commit_time = 1'800'000'000;
    payload.native_abi = 1;
    // The digest and the size below describe the same seven-byte text, "package", so the two
    // agree.
    payload.sha256 = release::sha256_hex("package");
    payload.size = 7;
    payload.app_version = "0.3.10";
    payload.revision = "abc123";
    payload.created_at = "2027-01-15T10:00:00Z";
    payload.sidecar = "bin/sidecar";
    set_file_digests(payload, sample_build_files());
    return payload;
}

live_update::NativeInfo sample_live_app() {
    return {.version = "0.3.10", .platform = "linux-x86_64", .commit_time = 1'700'000'000, .abi = 1};
}

std::string live_payload_text(const live_update::LivePayload& payload) {
    // The ordered variant keeps keys in the order they are inserted; the plain json type would
    // sort them by name.
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["kind"] = payload.kind;
    value["platform"] = payload.platform;
    value["build"] = payload.build;
    value["seq"] = payload.seq;
    value["commitTime"] = payload.commit_time;
    value["nativeAbi"] = payload.native_abi;
    if (payload.min_native_version) {
        value["minNativeVersion"] = *payload.min_native_version;
    }
    if (payload.max_native_version) {
        value["maxNativeVersion"] = *payload.max_native_version;
    }
    value["sha256"] = payload.sha256;
    value["size"] = payload.size;
    value["appVersion"] = payload.app_version;
    value["revision"] = payload.revision;
    value["createdAt"] = payload.created_at;
    value["sidecar"] = payload.sidecar;
    // Set before the loop so that a payload without files still carries an empty object.
    value["files"] = nlohmann::ordered_json::object();
    for (const auto& [path, digest] : payload.files) {
        value["files"][path] = digest;
    }
    return base::json::to_pretty(value, base::json::TrailingNewline::no);
}

live_update::SignedManifest sign_live_manifest(const MinisignKeyPair& key, std::string payload_text,
                                               MinisignAlgorithm algorithm) {
    live_update::SignedManifest manifest;
    // Signing has to come before the move below, which leaves payload_text without its content.
    manifest.signature = key.sign_parts(payload_text, algorithm).file_base64();
    manifest.payload = std::move(payload_text);
    return manifest;
}

live_update::SignedManifest sign_live_manifest(const MinisignKeyPair& key, const live_update::LivePayload& payload) {
    // The text is made once and then both signed and stored, so the signature matches the stored
    // bytes exactly.
    return sign_live_manifest(key, live_payload_text(payload));
}

std::filesystem::path write_signed_build(const std::filesystem::path& root, const MinisignKeyPair& key,
                                         const live_update::LivePayload& payload,
                                         const std::map<std::string, std::string>& contents) {
    const std::filesystem::path dir = root / payload.build;
    std::filesystem::create_directories(dir);
    for (const auto& [path, bytes] : contents) {
        write_bytes(dir / path, bytes);
    }
    // The manifest takes its digests from the payload, not from the contents just written. Call
    // set_file_digests() first when they should match; leaving it out yields a build whose files
    // differ from its signed manifest.
    write_bytes(dir / live_update::manifest_file_name,
                live_update::signed_manifest_file_text(sign_live_manifest(key, payload)));
    return dir;
}

}  // namespace support
