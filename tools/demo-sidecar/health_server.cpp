/*
 * Answers GET /health over HTTP on a loopback port, with one thread polling all sockets. open()
 * binds and listens; run() then accepts clients, collects each request until its blank line,
 * passes the head to answer_request() and sends back the text that returns. A connection reads
 * while its output is empty and writes once it is filled, and it is closed after that single
 * answer. The server object owns the listening socket, run() manages the client sockets, and the
 * stop descriptor is only polled, so closing it is left to the caller.
 */
#include "health_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace demo_sidecar {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds on what one client may cost: the request head, the time to send it and to read the
// answer, and how many clients are served at once.
constexpr std::size_t max_head_bytes = 8 * 1024;
// Counted once from acceptance and not extended by progress, so a client sending one byte at a
// time is still cut off.
constexpr auto connection_time_limit = std::chrono::seconds(5);
constexpr std::size_t max_connections = 64;

// Each line in extra_headers must bring its own "\r\n", because the blank line that ends the
// headers is appended directly after it.
std::string response(int status, std::string_view reason, const nlohmann::ordered_json& body,
                     std::string_view extra_headers = {}) {
    const std::string text = body.dump();
    std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + std::string(reason) + "\r\n";
    out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + std::to_string(text.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n";
    out += extra_headers;
    out += "\r\n" + text;
    return out;
}

std::string error_response(int status, std::string_view reason, std::string_view message,
                           std::string_view extra_headers = {}) {
    return response(status, reason, {{"ok", false}, {"error", message}}, extra_headers);
}

// Folds only the ASCII letters, so the result does not depend on the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // Lines are cut at '\n', so a line sent with "\r\n" still ends in '\r', which is dropped here.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Takes time that depends only on the lengths, never on where the texts first differ.
bool same_secret(std::string_view given, std::string_view expected) {
    // Starting at 1 for unequal lengths matters because missing bytes count as 0 below: otherwise
    // a text followed by a zero byte would equal the same text without it.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    const std::size_t length = std::max(given.size(), expected.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0U;
        const auto b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0U;
        difference |= a ^ b;
    }
    return difference == 0;
}

bool authorized(std::string_view authorization, const std::string& secret) {
    // The blank belongs to the scheme, so "Bearerabc" is refused, while further blanks before the
    // token are trimmed away.
    constexpr std::string_view scheme = "bearer ";
    if (authorization.size() < scheme.size() ||
        !equal_ignoring_case(authorization.substr(0, scheme.size()), scheme)) {
        return false;
    }
    return same_secret(trim(authorization.substr(scheme.size())), secret);
}

// Where the request head ends (index just past the blank line), if it has ended.
std::optional<std::size_t> head_end(std::string_view buffer) {
    const auto crlf = buffer.find("\r\n\r\n");
    const auto lf = buffer.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) {
        return std::nullopt;
    }
    // npos is the largest value, so an ending that was not found loses the comparison. For "GET /
    // HTTP/1.1\r\n\r\n" crlf is 14 and lf is npos, which gives 18, the full length.
    return crlf < lf ? crlf + 4 : lf + 2;
}

struct Connection {
    // Nothing closes this automatically; run() does so when it drops the connection or stops.
    int fd = -1;
    Clock::time_point deadline;
    std::string input;
    std::string output; // non-empty once the answer is known
    std::size_t sent = 0;
    bool done = false;
};

} // namespace

// Checks go from syntax to route to secret, so a malformed request gets 400 and an unknown path
// 404 whether or not a token came with it.
std::string answer_request(std::string_view head, const HealthInfo& info) {
    const auto line_end = head.find('\n');
    const std::string_view request_line = trim(head.substr(0, line_end));
    const auto first_space = request_line.find(' ');
    const auto last_space = request_line.rfind(' ');
    // Equal positions mean a single blank, so one of the three parts is missing. In "GET
    // /health?x=1 HTTP/1.1" the blanks are at 3 and 15, the target between them is "/health?x=1",
    // and cutting at '?' leaves "/health".
    if (first_space == std::string_view::npos || first_space == last_space ||
        !request_line.substr(last_space + 1).starts_with("HTTP/1.")) {
        return error_response(400, "Bad Request", "malformed request");
    }
    const std::string_view method = request_line.substr(0, first_space);
    std::string_view target = request_line.substr(first_space + 1, last_space - first_space - 1);
    target = target.substr(0, target.find('?'));

    std::optional<std::string_view> authorization;
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 1);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
        // The blank line that ends the head may be part of the text passed in, and it is skipped
        // here.
        if (line.empty()) {
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return error_response(400, "Bad Request", "malformed header");
        }
        if (equal_ignoring_case(line.substr(0, colon), "authorization")) {
            if (authorization) {
                return error_response(400, "Bad Request", "more than one Authorization header");
            }
            authorization = trim(line.substr(colon + 1));
        }
    }

    if (method != "GET" || target != "/health") {
        return error_response(404, "Not Found", "not found");
    }
    if (info.secret && !(authorization && authorized(*authorization, *info.secret))) {
        return error_response(401, "Unauthorized", "unauthorized",
                              "WWW-Authenticate: Bearer\r\n");
    }
    const auto text_or_null = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    return response(200, "OK",
                    {{"ok", true}, {"version", text_or_null(info.version)},
                     {"build", text_or_null(info.build)}});
}

std::expected<HealthServer, std::string> HealthServer::open(HealthInfo info) {
    // The listener must not block, because run() accepts in a loop until no client is waiting.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(std::string("cannot create a socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Port 0 asks the kernel to choose, and getsockname then overwrites address with the port
    // actually bound.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The text is taken before close(), which may change errno.
        const std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected("cannot listen on 127.0.0.1: " + error);
    }
    return HealthServer(fd, ntohs(address.sin_port), std::move(info));
}

HealthServer::HealthServer(int listener, std::uint16_t port, HealthInfo info)
    : listener_(listener), port_(port), info_(std::move(info)) {}

// The source is left with -1, so its destructor does not close the socket that now belongs to the
// new object.
HealthServer::HealthServer(HealthServer&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)), port_(other.port_),
      info_(std::move(other.info_)) {}

HealthServer::~HealthServer() {
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

void HealthServer::run(int stop_fd) {
    std::list<Connection> connections;
    std::vector<pollfd> polled;
    for (;;) {
        const auto now = Clock::now();
        auto wake = now + std::chrono::hours(1);
        // Entries 0 and 1 are fixed; the clients follow from index 2 in list order.
        polled.assign({{stop_fd, POLLIN, 0}, {listener_, POLLIN, 0}});
        for (auto& connection : connections) {
            if (now >= connection.deadline) {
                connection.done = true; // too slow: dropped without an answer
            }
            wake = std::min(wake, connection.deadline);
            const short wanted = connection.output.empty() ? POLLIN : POLLOUT;
            polled.push_back({connection.fd, wanted, 0});
        }
        // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the deadline. A
        // deadline already past gives 0, so the expired client is removed in this same round.
        const auto timeout =
            std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Clock::duration{}));
        const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (polled[0].revents != 0) {
            break;
        }
        // The list has not changed since the entries were built, so walking both in step pairs
        // each client with its own events. New clients are accepted only after this loop for that
        // reason.
        std::size_t index = 2;
        for (auto& connection : connections) {
            const short events = polled[index++].revents;
            if (connection.done || events == 0) {
                continue;
            }
            if (connection.output.empty()) {
                char chunk[2048];
                const ssize_t count = ::recv(connection.fd, chunk, sizeof chunk, 0);
                if (count <= 0) {
                    // Zero means the client closed before its request was complete; errno counts
                    // only for a negative result.
                    connection.done = count == 0 || (errno != EAGAIN && errno != EINTR);
                    continue;
                }
                connection.input.append(chunk, static_cast<std::size_t>(count));
                // The size is checked only while the head is incomplete. Input may hold 8192 bytes
                // and gain 2048 more, so a head ending within those 10240 is still answered.
                if (const auto end = head_end(connection.input)) {
                    connection.output = answer_request(
                        std::string_view(connection.input).substr(0, *end), info_);
                } else if (connection.input.size() > max_head_bytes) {
                    connection.output = error_response(431, "Request Header Fields Too Large",
                                                       "request head too large");
                }
            } else {
                // A send may take only part of the answer, so sent records where the next one
                // continues. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
                const ssize_t count =
                    ::send(connection.fd, connection.output.data() + connection.sent,
                           connection.output.size() - connection.sent, MSG_NOSIGNAL);
                if (count < 0) {
                    connection.done = errno != EAGAIN && errno != EINTR;
                    continue;
                }
                connection.sent += static_cast<std::size_t>(count);
                connection.done = connection.sent == connection.output.size();
            }
        }
        // Finished clients are removed before accepting, so their places are free for new ones in
        // the same round.
        std::erase_if(connections, [](const Connection& connection) {
            if (connection.done) {
                ::close(connection.fd);
            }
            return connection.done;
        });
        if (polled[1].revents != 0) {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    break;
                }
                if (connections.size() >= max_connections) {
                    ::close(fd); // busy: refusing is better than growing without bound
                    continue;
                }
                connections.push_back({fd, Clock::now() + connection_time_limit, {}, {}, 0, false});
            }
        }
    }
    // Reached on the stop event; answers still being sent are cut short.
    for (const auto& connection : connections) {
        ::close(connection.fd);
    }
}

} // namespace demo_sidecar
