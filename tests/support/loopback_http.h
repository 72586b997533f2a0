#pragma once
// A plain HTTP/1.1 server on 127.0.0.1 (or another address of this machine) for tests of HTTP clients: answers each path with
// scripted responses, one connection at a time on one thread, closing every connection after
// its answer, and records what each request carried. It stops when the object goes away.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace support {

struct LoopbackResponse {
    int status = 200;
    std::string reason = "Scripted";  // sent on the status line, whatever the code
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Bytes of filler sent after `body`, in pieces, without holding them in memory; the
    // Content-Length counts them.
    std::size_t filler_bytes = 0;
    // The connection closes after `body`, without the filler the Content-Length promised: a
    // response cut short.
    bool cut_short = false;
    // No Content-Length: the body ends when the connection closes.
    bool no_length = false;
};

// 200 with `body` as an HTML page in UTF-8.
inline LoopbackResponse html_response(std::string body) {
    return {.status = 200, .reason = "OK", .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = std::move(body)};
}

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

class ScriptedHttpServer {
public:
    // Listens on an ephemeral port of `address`, an IPv4 or IPv6 address of this machine (any
    // of 127.0.0.0/8 reaches it); a test that cannot get one fails at once.
    explicit ScriptedHttpServer(std::string address = "127.0.0.1");
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // "http://<address>:<port>" (an IPv6 address in brackets), without a trailing slash.
    std::string base_url() const;

    // Every request for `path` (the target without its query) gets `response`.
    void respond(const std::string& path, LoopbackResponse response);
    // Requests for `path` get these in turn; the last one repeats. Unscripted paths get 404.
    void respond_in_turn(const std::string& path, std::vector<LoopbackResponse> responses);

    // The requests received so far, in order.
    std::vector<RecordedRequest> requests() const;

private:
    void serve();
    void answer(int connection);
    LoopbackResponse next_response(const std::string& path);

    std::string address_;
    int listener_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<LoopbackResponse>> scripts_;
    std::map<std::string, std::size_t> served_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

}  // namespace support
