/*
 * Parses minisign public keys and signature files, and checks signatures with libsodium over a
 * message in memory or a file behind a descriptor. The parsers go by line position and reject
 * extra lines that are not blank. Both verifying functions first check that the library is ready
 * and the key ids match, then work out the bytes that were signed, and share one routine for the
 * two signature checks. A parsed trusted comment is only text until one of them has succeeded.
 */
#include "release/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/base64.h"
#include "base/os_error.h"

namespace release::minisign {
namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding";
constexpr std::string_view unsupported_algorithm = "Unsupported algorithm";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Both blobs start with two algorithm bytes and eight key id bytes, so the key or signature proper
// begins at offset 10. The totals are 42 and 74 bytes.
constexpr std::size_t public_key_bytes = 2 + 8 + 32;
constexpr std::size_t signature_bytes = 2 + 8 + 64;

// The library must be initialised once before use; it is safe to call from any thread and
// cheap after the first call.
bool sodium_ready() {
    // `sodium_init` returns 0 the first time, 1 when it was already done and -1 on failure. The
    // result is kept, so a failure is not retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits text into lines at '\n', dropping one '\r' before each break (files written on
// other systems), and a final empty piece after a closing newline.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The pieces are views into `text`, which has to outlive them. "a\r\n\nb\n" gives "a", "" and
    // "b": blank lines inside the text keep their place, which matters because the parsers pick
    // lines by index.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Lines past the ones a file needs may only be blank: nothing unsigned rides along silently.
bool only_blank_after(const std::vector<std::string_view>& lines, std::size_t used) {
    // The minimum keeps the start iterator within the vector when there are fewer than `used`
    // lines.
    return std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(used, lines.size())), lines.end(),
                       [](std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; });
}

std::string_view trim_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t");
    // For two spaces, "ab" and one space, `first` is 2 and `last` is 3, giving a length of 2.
    return text.substr(first, last - first + 1);
}

// Decodes one base64 line that must hold exactly N bytes.
template <std::size_t N>
bool decode_exact(std::string_view line, std::array<std::uint8_t, N>& out) {
    const auto bytes = base::base64::decode(trim_blanks(line));
    // The size is compared before the copy, so a short or long blob never reaches `out`, which
    // stays as it was on failure.
    if (!bytes || bytes->size() != N) {
        return false;
    }
    std::memcpy(out.data(), bytes->data(), N);
    return true;
}

template <std::size_t N, std::size_t M>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::array<std::uint8_t, M>& from, std::size_t offset) {
    // The destination's size decides how much is copied; the caller has to keep `offset + N`
    // within `M`.
    std::memcpy(out.data(), from.data() + offset, N);
}

// Case matters: "Ed" and "ED" differ only in the second byte and name different algorithms.
// `bytes` must hold at least two.
bool has_algorithm(const auto& bytes, std::string_view name) {
    return bytes[0] == static_cast<std::uint8_t>(name[0]) && bytes[1] == static_cast<std::uint8_t>(name[1]);
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

base::Result<PublicKey> parse_public_key_line(std::string_view base64_line) {
    std::array<std::uint8_t, public_key_bytes> bytes{};
    if (!decode_exact(base64_line, bytes)) {
        return base::fail(std::string(invalid_encoding));
    }
    // A key is marked "Ed" whichever way a signature was made; "ED" is accepted in signatures
    // only.
    if (!has_algorithm(bytes, "Ed")) {
        return base::fail(std::string(unsupported_algorithm));
    }
    PublicKey key;
    copy_bytes(key.key_id, bytes, 2);
    copy_bytes(key.key, bytes, 10);
    return key;
}

base::Result<PublicKey> parse_public_key(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    // The first line is a comment: it has to be there, but its content is not looked at.
    if (lines.size() < 2 || !only_blank_after(lines, 2)) {
        return base::fail(std::string(invalid_encoding));
    }
    return parse_public_key_line(lines[1]);
}

base::Result<Signature> parse_signature(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    // Four lines are needed: a comment that is not read, the signature blob, the trusted comment
    // and the global signature.
    if (lines.size() < 4 || !only_blank_after(lines, 4)) {
        return base::fail(std::string(invalid_encoding));
    }
    std::array<std::uint8_t, signature_bytes> first{};
    if (!decode_exact(lines[1], first)) {
        return base::fail(std::string(invalid_encoding));
    }
    Signature signature;
    // The signature, not the key, decides whether the message is hashed before the check.
    if (has_algorithm(first, "ED")) {
        signature.algorithm = Algorithm::prehashed;
    } else if (has_algorithm(first, "Ed")) {
        signature.algorithm = Algorithm::legacy;
    } else {
        return base::fail(std::string(unsupported_algorithm));
    }
    copy_bytes(signature.key_id, first, 2);
    copy_bytes(signature.signature, first, 10);

    if (!lines[2].starts_with(trusted_prefix)) {
        return base::fail(std::string(invalid_encoding));
    }
    // Kept exactly as it stands after the prefix, blanks included, because these bytes are part of
    // what the global signature covers. Trimming them would make a valid file fail.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));

    if (!decode_exact(lines[3], signature.global_signature)) {
        return base::fail(std::string(invalid_encoding));
    }
    return signature;
}

namespace {

// Checks the signature over the bytes that were signed (the message, or its BLAKE2b-512 for
// the pre-hashed algorithm), then the trusted comment.
base::Status verify_signed_bytes(const PublicKey& key, const Signature& signature, const unsigned char* signed_bytes,
                                 std::size_t length) {
    // libsodium returns 0 for a valid signature and -1 otherwise.
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, length, key.key.data()) != 0) {
        return base::fail("Invalid signature");
    }

    // The trusted comment is bound to this signature by a second one over both.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    // The signed bytes are the 64 raw signature bytes followed directly by the comment without its
    // prefix, so a 20-character comment gives an 84-byte message.
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(global_message),
                                    global_message.size(), key.key.data()) != 0) {
        return base::fail("Invalid trusted comment signature");
    }
    return {};
}

base::Status check_preconditions(const PublicKey& key, const Signature& signature) {
    if (!sodium_ready()) {
        return base::fail("Signature library unavailable");
    }
    // The id only tells which key was meant, giving a clearer error than a failed check would. A
    // match proves nothing; the signature check still has to follow.
    if (key.key_id != signature.key_id) {
        return base::fail("Unexpected key id");
    }
    return {};
}

// Reads `size` bytes at `offset`, resuming after interruptions; fewer only at the file's end.
// Returns the count read, or -errno.
ssize_t read_at(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t got = 0;
    while (got < size) {
        // `pread` leaves the descriptor's own position alone, so a file just written through the
        // same descriptor is read from its start without seeking.
        const ssize_t n = ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -errno;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

base::Status verify(const PublicKey& key, const Signature& signature, std::string_view message) {
    if (auto ready = check_preconditions(key, signature); !ready) {
        return ready;
    }
    if (signature.algorithm == Algorithm::prehashed) {
        // The digest is 64 bytes long and made without a key; `verify_file` has to use the same
        // settings to reach the same result.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> prehash{};
        crypto_generichash(prehash.data(), prehash.size(), bytes_of(message), message.size(), nullptr, 0);
        return verify_signed_bytes(key, signature, prehash.data(), prehash.size());
    }
    return verify_signed_bytes(key, signature, bytes_of(message), message.size());
}

base::Status verify_file(const PublicKey& key, const Signature& signature, int fd) {
    if (auto ready = check_preconditions(key, signature); !ready) {
        return ready;
    }
    constexpr std::size_t buffer_size = std::size_t{64} * 1024;
    std::vector<char> buffer(buffer_size);
    // This grows to the size of the file, while the pre-hashed algorithm needs just the fixed
    // buffer.
    std::string whole;  // the legacy algorithm signs the message itself
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = read_at(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            return base::fail(base::os_error_text(static_cast<int>(-got)));
        }
        // Zero means the end of the file. A file of 130000 bytes is read as 65536, then 64464,
        // then 0.
        if (got == 0) {
            break;
        }
        const auto length = static_cast<std::size_t>(got);
        if (signature.algorithm == Algorithm::prehashed) {
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), length);
        } else {
            whole.append(buffer.data(), length);
        }
        offset += got;
    }
    if (signature.algorithm == Algorithm::prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> prehash{};
        // The length must equal the one given to `crypto_generichash_init`, as BLAKE2b mixes the
        // output length into the hash.
        crypto_generichash_final(&state, prehash.data(), prehash.size());
        return verify_signed_bytes(key, signature, prehash.data(), prehash.size());
    }
    return verify_signed_bytes(key, signature, bytes_of(whole), whole.size());
}

}  // namespace release::minisign
