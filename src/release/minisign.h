#pragma once
// Reading and checking minisign public keys and signatures (Ed25519 through libsodium).
//
// A public-key file is an untrusted comment line and a base64 line of "Ed", an 8-byte key id
// and the 32-byte Ed25519 key. A signature file holds four lines: an untrusted comment, base64
// of the algorithm ("ED": the message's BLAKE2b-512 is signed; "Ed": legacy, the message itself
// is signed), the key id and the 64-byte signature, then "trusted comment: <text>", then base64
// of a 64-byte signature over the first signature followed by that text. The untrusted comment
// is not signed and is not interpreted; the trusted comment is.
//
// Error descriptions are short phrases ("Invalid encoding", "Unsupported algorithm",
// "Unexpected key id", "Invalid signature", "Invalid trusted comment signature") that callers
// prefix with their own context.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace release::minisign {

using KeyId = std::array<std::uint8_t, 8>;

enum class Algorithm {
    prehashed,  // "ED"
    legacy,     // "Ed"
};

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    Algorithm algorithm = Algorithm::prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (comment line, key line, optional final newline).
base::Result<PublicKey> parse_public_key(std::string_view file_text);

// The bare base64 key line, as `minisign -P` takes it.
base::Result<PublicKey> parse_public_key_line(std::string_view base64_line);

// The text of a signature file.
base::Result<Signature> parse_signature(std::string_view file_text);

// Checks that the key made the signature over `message` and over the trusted comment. Both
// algorithms are accepted.
base::Status verify(const PublicKey& key, const Signature& signature, std::string_view message);

// The same check over the whole content of the open file `fd`, read with pread so the file's
// offset is left where it was. A pre-hashed signature is checked while the file streams
// through a small buffer, so a large file is never held in memory; a legacy one needs the
// message whole and reads the file into memory. Read errors give the operating system's text.
base::Status verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace release::minisign
