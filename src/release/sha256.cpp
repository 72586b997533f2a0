/*
 * Computes SHA-256 through OpenSSL's EVP interface. Sha256 owns a context that is initialised from
 * construction on; update() adds bytes to it, and digest() finishes it and starts it again.
 * sha256_file() only opens the file and passes the descriptor to sha256_fd(), which feeds a hasher
 * until the end of input.
 */
#include "release/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <new>
#include <vector>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace release {
namespace {

constexpr std::size_t read_chunk = std::size_t{64} * 1024;

}  // namespace

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;

    Context() : ctx(EVP_MD_CTX_new()) {
        if (ctx == nullptr) {
            throw std::bad_alloc();
        }
        start();
    }
    ~Context() { EVP_MD_CTX_free(ctx); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // SHA-256 initialisation only fails when the library is out of memory.
    void start() {
        if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
            throw std::bad_alloc();
        }
    }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
// Defaulted here, not in the header, because unique_ptr needs the complete Context to destroy it.
Sha256::~Sha256() = default;
// A moved-from hasher has no context: it may be destroyed or assigned to, but not updated or asked
// for a digest.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    // An empty view may carry a null pointer; adding nothing leaves the hash unchanged.
    if (size != 0) {
        EVP_DigestUpdate(context_->ctx, data, size);
    }
}

Sha256Digest Sha256::digest() {
    Sha256Digest out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, out.data(), &length);
    // A finished context takes no more data until it is initialised again.
    context_->start();
    return out;
}

std::string Sha256::hex_digest() { return hex(digest()); }

std::string hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        // Byte 0x3f gives '3', then 'f'.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.hex_digest();
}

base::Result<std::string> sha256_fd(int fd) {
    Sha256 hasher;
    std::vector<char> buffer(read_chunk);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the call before any byte was read, so trying again loses
            // nothing.
            if (errno == EINTR) {
                continue;
            }
            return base::fail(base::os_error_text(errno));
        }
        if (got == 0) {
            break;
        }
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
    }
    return hasher.hex_digest();
}

base::Result<std::string> sha256_file(const std::filesystem::path& path) {
    // Non-blocking, so that a named pipe planted where a file should be reads as empty (or
    // fails) instead of hanging the caller; regular files ignore the flag.
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return base::fail(path.string() + ": " + base::os_error_text(errno));
    }
    return sha256_fd(fd.get());
}

}  // namespace release
