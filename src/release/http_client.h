#pragma once
// A small HTTP client on libcurl for the live side's two requests (the feed and the package):
// GET only, http and https only (redirects included), one total time-out per request, the
// answer's head handed over before its body, and the body either streamed chunk by chunk or
// read whole under a size cap. One client serves one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace release {

struct Header {
    std::string name;
    std::string value;
};

// "503 Service Unavailable"; a code without a standard phrase is given alone ("599").
std::string status_text(long code);

struct ResponseHead {
    long status = 0;
    // The headers of the final answer (after redirects), in order; values are the raw bytes
    // with the blanks around them removed.
    std::vector<Header> headers;

    bool is_success() const { return status >= 200 && status <= 299; }
    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    // The length the Content-Length header announces; none when there is none that reads as a
    // whole number of bytes.
    std::optional<std::uint64_t> content_length() const;
};

struct Request {
    std::string url;
    // Sent as given; an empty value is sent as an empty header, not dropped.
    std::vector<Header> headers;
    // Replaces the client's time-out for this request.
    std::optional<std::chrono::milliseconds> timeout;
};

// What a handler wants after seeing part of the answer.
enum class Flow { go_on, stop };

struct StreamHandlers {
    // Called once, before the first chunk (or at the end when the body is empty).
    std::function<Flow(const ResponseHead&)> on_head;
    // Called for every piece of the body as it arrives.
    std::function<Flow(std::string_view chunk)> on_chunk;
};

struct Response {
    ResponseHead head;
    std::string body;  // read only for a 200-range answer
};

class HttpClient {
public:
    struct Options {
        std::string user_agent;
        // Connection, answer and body together.
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
    };

    // Fails with "could not start the HTTP client" when libcurl cannot make a handle.
    static base::Result<HttpClient> create(Options options);

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends a GET and hands the answer to the handlers as it arrives. A handler returning
    // `stop` ends the transfer, which still counts as a success: the handler knows why it
    // stopped. Fails with the transport's text (resolution, connection, TLS, time-out, a cut
    // stream), "invalid header {name}" for a header that would break the request, or
    // "connection to {address} refused" when the connection check refused the addresses it
    // could reach.
    base::Status stream(const Request& request, const StreamHandlers& handlers);

    // Sends a GET and reads the body of a 200-range answer whole; other answers come back
    // with their head only. A body longer than `max_body` bytes fails with "answer larger
    // than {limit}".
    base::Result<Response> get(const Request& request, std::size_t max_body);

    // From now on, every connection a request opens, those of its redirects included, is first
    // offered to `allow` with the numeric address about to be connected to ("192.0.2.7",
    // "2001:db8::7", "::ffff:192.0.2.7" as the system writes it); false refuses it, and curl
    // moves on to the name's next address, if any. Checked requests open connections of their
    // own, never one left open before, and go straight to the server, never through a proxy:
    // the address checked is then the one that answers.
    void check_connections(std::function<bool(std::string_view address)> allow);

private:
    struct Handle;
    HttpClient(std::unique_ptr<Handle> handle, Options options);

    std::unique_ptr<Handle> handle_;
    Options options_;
    std::function<bool(std::string_view)> allow_connection_;
};

// "4 MiB", "512 KiB" or "1000 bytes": a size limit as messages name it.
std::string size_text(std::size_t bytes);

}  // namespace release
