/*
 * Runs a small scripted HTTP server on a thread of its own. The constructor binds, listens and
 * starts the thread; serve() then accepts one connection at a time, and answer() reads the head,
 * records the request, picks the next scripted response and sends it. The test's thread and the
 * server's thread share the scripts, their counters and the recorded requests, all under mutex_. A
 * pipe carries the stop signal: the destructor writes to it, joins the thread and only then closes
 * the descriptors.
 */
#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {
namespace {

// Goes through unsigned char because tolower is undefined for negative values, which a plain char
// may hold.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// False once the peer has gone (a client that stopped reading closes early).
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the whole test process. A send may also take only part of the bytes, hence the loop.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The request head, up to the blank line; empty when the client went away first, the server is
// stopping (`wake` is readable), or a connection stays silent for a second: a client that
// connects ahead of need (a browser engine does) must not hold up the clients behind it.
std::string read_head(int fd, int wake) {
    std::string head;
    char buffer[4096];
    // The size limit stops a head that never ends. Bytes received after the blank line stay in the
    // result, and parse_head stops before them.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(watched, 2, 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || watched[1].revents != 0) return {};
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
}

// For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 10 - 3 - 1 = 6
// characters from index 4. Header names keep the spelling they were sent with, and lines without a
// colon are skipped.
RecordedRequest parse_head(std::string_view head) {
    RecordedRequest request;
    std::size_t line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const auto space = first.find(' ');
    const auto second_space = first.find(' ', space + 1);
    request.method = std::string(first.substr(0, space));
    request.target = std::string(first.substr(space + 1, second_space - space - 1));
    while (line_end != std::string_view::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, line_end - start);
        if (line.empty()) break;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

ScriptedHttpServer::ScriptedHttpServer(std::string address_text) : address_(std::move(address_text)) {
    // Zeroed, so the port is 0 and bind picks a free one; getsockname below writes the real port
    // back into the same storage.
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
    bool numeric = false;
    if (address_.find(':') != std::string::npos) {
        family = AF_INET6;
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        numeric = ::inet_pton(AF_INET6, address_.c_str(), &v6.sin6_addr) == 1;
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        numeric = ::inet_pton(AF_INET, address_.c_str(), &v4.sin_addr) == 1;
        length = sizeof v4;
    }
    listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pipe_ends[2] = {-1, -1};
    // The order matters: the chain stops at the first failure, so errno still belongs to it. The
    // pipe comes last, which leaves only the listener to close on failure.
    if (listener_ < 0 || !numeric || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        // Taken before close, which may change errno. The destructor does not run when a
        // constructor throws, so the listener is closed by hand.
        const std::string reason = numeric ? std::strerror(errno) : "not a numeric address: " + address_;
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("loopback server: " + reason);
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
    wake_read_ = pipe_ends[0];
    wake_write_ = pipe_ends[1];
    // Started last, since serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    // The byte is never read, so the pipe stays readable and stops both the wait in serve() and
    // the one in read_head. Joining before closing keeps the thread from polling closed
    // descriptors.
    const char stop = 'x';
    (void)!::write(wake_write_, &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_read_);
    ::close(wake_write_);
}

std::string ScriptedHttpServer::base_url() const {
    const bool v6 = address_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

void ScriptedHttpServer::respond(const std::string& path, LoopbackResponse response) {
    respond_in_turn(path, {std::move(response)});
}

// Replaces an earlier script for the path and restarts its count, so the next request gets the
// first response again.
void ScriptedHttpServer::respond_in_turn(const std::string& path, std::vector<LoopbackResponse> responses) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(responses);
    served_[path] = 0;
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

LoopbackResponse ScriptedHttpServer::next_response(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto script = scripts_.find(path);
    if (script == scripts_.end() || script->second.empty()) {
        return {.status = 404, .reason = "Not Found", .headers = {}, .body = "no such path", .filler_bytes = 0};
    }
    // With two responses, successive requests get indexes 0, 1, 1 and so on. The result is a copy,
    // so the script may be replaced once the lock is released.
    const std::size_t index = std::min(served_[path]++, script->second.size() - 1);
    return script->second[index];
}

void ScriptedHttpServer::serve() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before accepting, so connections still queued at the stop go unanswered.
        if (watched[1].revents != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
    }
}

void ScriptedHttpServer::answer(int connection) {
    const std::string head = read_head(connection, wake_read_);
    if (head.empty()) return;
    RecordedRequest request = parse_head(head);
    const std::string path = request.target.substr(0, request.target.find('?'));
    {
        // Recorded before anything is sent, so a client holding its response finds its request in
        // requests(). The lock ends with this block because next_response takes the same mutex,
        // which is not recursive.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const LoopbackResponse response = next_response(path);

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    // HTTP gives 204 and 304 no body, so both the length and the scripted body are left out.
    const bool has_body = response.status != 304 && response.status != 204;
    if (has_body && !response.no_length) {
        out += "Content-Length: " + std::to_string(response.body.size() + response.filler_bytes) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    // With cut_short the length sent above still counts the filler, so the client sees fewer bytes
    // than promised.
    if (!send_all(connection, out) || !has_body || !send_all(connection, response.body) || response.cut_short) return;
    const std::string piece(64 * 1024, 'z');
    // Filler of 100000 bytes goes out as 65536 and then 34464.
    for (std::size_t left = response.filler_bytes; left > 0;) {
        const std::size_t size = std::min(left, piece.size());
        if (!send_all(connection, std::string_view(piece).substr(0, size))) return;
        left -= size;
    }
}

}  // namespace support
