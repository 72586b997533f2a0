#pragma once
// A deliberately small HTTP/1.1 server on a loopback port: GET /health, nothing else. One
// thread serves every connection from a poll loop, so a slow client cannot hold up the rest.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace demo_sidecar {

struct HealthInfo {
    std::optional<std::string> version;
    std::optional<std::string> build;
    // When set, /health answers only requests carrying "Authorization: Bearer <secret>".
    std::optional<std::string> secret;
};

class HealthServer {
public:
    // Listens on 127.0.0.1 at a port the kernel picks, so instances never clash.
    static std::expected<HealthServer, std::string> open(HealthInfo info);

    HealthServer(HealthServer&& other) noexcept;
    HealthServer& operator=(HealthServer&&) = delete;
    HealthServer(const HealthServer&) = delete;
    HealthServer& operator=(const HealthServer&) = delete;
    ~HealthServer();

    std::uint16_t port() const { return port_; }

    // Serves until `stop_fd` becomes readable.
    void run(int stop_fd);

private:
    HealthServer(int listener, std::uint16_t port, HealthInfo info);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    HealthInfo info_;
};

// The answer to one complete request head (request line and headers, without the blank line).
// Separate from the socket code so that its rules are easy to read in one place.
std::string answer_request(std::string_view head, const HealthInfo& info);

} // namespace demo_sidecar
