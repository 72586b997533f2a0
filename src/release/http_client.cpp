/*
 * Runs GET requests one at a time on a reused libcurl handle and turns libcurl's C callbacks into
 * head and chunk handlers. Header lines gather in a Transfer on the stack of `stream`, and the
 * head is handed over at the first body bytes, or after the transfer when there were none, by
 * which time the headers of redirects have been replaced. A handler's stop or exception is noted
 * in the Transfer and ends the transfer through the callback's return value. `stream` therefore
 * reads those notes before libcurl's own result code. `get` is `stream` with handlers that collect
 * a capped body.
 */
#include "release/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"

namespace release {
namespace {

// libcurl's process-wide set-up must happen once, before any handle, and is not safe to race.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Phrase {
    long code;
    std::string_view text;
};

// The size has to match the number of entries: a larger one would leave entries with code 0 and no
// text. The order does not matter to `status_text`, which scans from the front.
constexpr std::array<Phrase, 62> standard_phrases{{
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
    {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
    {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
    {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
}};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Line breaks go as well as blanks, because libcurl hands over header lines with their CR LF still
// attached.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (is_blank(text.front()) || text.front() == '\r' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// A header name is an HTTP token; a value may not carry a line break that would start
// another header.
bool is_sendable(const Header& header) {
    if (header.name.empty()) {
        return false;
    }
    for (const char c : header.name) {
        const auto byte = static_cast<unsigned char>(c);
        // The bounds shut out controls, the space, DEL and non-ASCII bytes. A ':' would end the
        // name early, and a ';' is the mark `stream` itself uses to send an empty header.
        if (byte <= 0x20 || byte >= 0x7F || c == ':' || c == ';') {
            return false;
        }
    }
    // The explicit length 3 keeps the NUL in the search set. A NUL in a value would cut the line
    // short, since it is passed on as a C string.
    return header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// One transfer's view of the answer, shared with libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    const StreamHandlers* handlers = nullptr;
    std::function<bool(std::string_view)> allow_connection;
    ResponseHead head;
    bool head_delivered = false;
    // Tells a stop the handler asked for from a real transport error; libcurl reports both as a
    // failed transfer.
    bool stopped = false;
    // An exception must not unwind through libcurl's C frames, so the callbacks park it here and
    // `stream` rethrows it once libcurl has returned.
    std::exception_ptr failure;
    // The first address the request's check refused.
    std::optional<std::string> refused_address;

    // False when the handler wants no more.
    bool deliver_head() {
        // Set before the handler runs, so that the head is offered at most once even if the
        // handler throws.
        head_delivered = true;
        // libcurl writes a `long` through this pointer, so the variable must have exactly that
        // type.
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        head.status = code;
        if (handlers->on_head && handlers->on_head(head) == Flow::stop) {
            stopped = true;
            return false;
        }
        return true;
    }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    try {
        const std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new answer begins (a redirect or an interim answer came before it).
            transfer.head.headers.clear();
            return length;
        }
        // The blank line that ends a head has no colon and is skipped, as is a line that starts
        // with one. "Date: x\r\n" is stored as the name "Date" and the value "x".
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            transfer.head.headers.push_back(
                {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
        }
    } catch (...) {
        transfer.failure = std::current_exception();
        // A count other than `length` makes libcurl abort the transfer.
        return 0;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    try {
        // The head waits for the first body bytes because a status line seen earlier may belong to
        // a redirect or an interim answer. If the handler stops here, the chunk is not delivered.
        if (!transfer.head_delivered && !transfer.deliver_head()) {
            return CURL_WRITEFUNC_ERROR;
        }
        if (transfer.handlers->on_chunk &&
            transfer.handlers->on_chunk(std::string_view(data, length)) == Flow::stop) {
            transfer.stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        transfer.failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// The address as the system writes it; nothing for a family other than IPv4 and IPv6.
std::optional<std::string> numeric_address(const curl_sockaddr& address) {
    sockaddr_storage storage{};
    // The copy gives the casts below storage that is aligned and large enough for either family;
    // the minimum keeps a long `addrlen` from writing past it.
    std::memcpy(&storage, &address.addr, std::min<std::size_t>(address.addrlen, sizeof storage));
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* bytes = nullptr;
    if (address.family == AF_INET && address.addrlen >= sizeof(sockaddr_in)) {
        bytes = &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr;
    } else if (address.family == AF_INET6 && address.addrlen >= sizeof(sockaddr_in6)) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
    }
    // A family not handled above, or an address too short for its family, leaves `bytes` null and
    // so ends as nothing.
    if (bytes == nullptr || ::inet_ntop(address.family, bytes, text.data(), text.size()) == nullptr) {
        return std::nullopt;
    }
    return std::string(text.data());
}

// Opens the socket of a connection only when the request's check allows its address; curl
// then tries the next address the name resolved to, if any.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        const auto text = numeric_address(*address);
        // An address that cannot be written as text cannot be checked, so it counts as refused.
        if (!text || !transfer.allow_connection(*text)) {
            // Later refusals in the same transfer leave the first one in place, which is the one
            // `stream` names in its error.
            if (!transfer.refused_address) {
                transfer.refused_address = text.value_or("an address of family " + std::to_string(address->family));
            }
            return CURL_SOCKET_BAD;
        }
    } catch (...) {
        // libcurl may still go on to another address, but `stream` rethrows this even if that one
        // connects.
        transfer.failure = std::current_exception();
        return CURL_SOCKET_BAD;
    }
    // Close-on-exec from the start, so a program started by another thread does not inherit the
    // connection. A failed call returns -1, which is also the value of CURL_SOCKET_BAD here.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

// Owns the libcurl handle, and with it the connections kept open for reuse, which close at the
// clean-up. The null check covers `create` failing to get a handle.
struct HttpClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl != nullptr) {
            curl_easy_cleanup(curl);
        }
    }
};

std::string status_text(long code) {
    for (const auto& phrase : standard_phrases) {
        if (phrase.code == code) {
            return fmt::format("{} {}", code, phrase.text);
        }
    }
    return fmt::format("{}", code);
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
    // Both sides are lowered, so "content-length" from the server matches "Content-Length" asked
    // for here.
    const std::string wanted = base::text::ascii_lower(name);
    for (const auto& header : headers) {
        if (base::text::ascii_lower(header.name) == wanted) {
            return header.value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
    const auto value = header("Content-Length");
    if (!value) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    // The whole value has to be digits that fit 64 bits. "120" gives 120, while an empty value,
    // "-1", "12, 12" and a number that overflows all give none, the same as a missing header.
    if (error != std::errc{} || end != value->data() + value->size()) {
        return std::nullopt;
    }
    return length;
}

std::string size_text(std::size_t bytes) {
    constexpr std::size_t kib = 1024;
    // A unit is used only when it divides the size exactly, so no limit is rounded: 4194304 is "4
    // MiB", 524288 is "512 KiB", and 1536 stays "1536 bytes".
    if (bytes >= kib * kib && bytes % (kib * kib) == 0) {
        return fmt::format("{} MiB", bytes / (kib * kib));
    }
    if (bytes >= kib && bytes % kib == 0) {
        return fmt::format("{} KiB", bytes / kib);
    }
    return fmt::format("{} bytes", bytes);
}

base::Result<HttpClient> HttpClient::create(Options options) {
    // Has to come before `curl_easy_init`, which would otherwise do the global set-up itself,
    // without the once-guard.
    init_curl_once();
    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr) {
        return base::fail("could not start the HTTP client");
    }
    return HttpClient(std::move(handle), std::move(options));
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle, Options options)
    : handle_(std::move(handle)), options_(std::move(options)) {}
// The moves and the destructor are defaulted here because the `unique_ptr` needs the complete
// Handle to delete it. A moved-from client has no handle left and must not send requests.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

base::Status HttpClient::stream(const Request& request, const StreamHandlers& handlers) {
    Slist headers;
    for (const auto& header : request.headers) {
        if (!is_sendable(header)) {
            return base::fail(fmt::format("invalid header {}", header.name));
        }
        // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        // A failed append leaves the old list untouched, and `headers` still owns and frees it.
        if (grown == nullptr) {
            return base::fail("could not start the HTTP client");
        }
        (void)headers.release();
        // Appending to a non-empty list returns the same head pointer. Without the release before
        // it, this reset would free the list it is about to keep.
        headers.reset(grown);
    }

    CURL* curl = handle_->curl;
    // Reset clears the previous request's options but keeps its connections for reuse.
    curl_easy_reset(curl);
    // Starts zeroed, so an empty text after the transfer means libcurl wrote no detail.
    std::array<char, CURL_ERROR_SIZE> error_text{};
    Transfer transfer;
    transfer.curl = curl;
    transfer.handlers = &handlers;
    transfer.allow_connection = allow_connection_;

    const auto timeout = request.timeout.value_or(options_.timeout);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Covers the whole transfer, redirects included. libcurl reads 0 as no limit at all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Worker threads: time-outs must not rely on signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (allow_connection_) {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
        // The empty text turns off the proxies the environment may name.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        // A reused connection opens no new socket, so the check would not be called for its
        // address.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    }

    // Blocks until the transfer ends; the callbacks run inside this call, so pointers to
    // `transfer` and `handlers` stay valid for them.
    const CURLcode result = curl_easy_perform(curl);
    // The header list and the error buffer die with this call: leave no pointer to them.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    // The order of these tests matters. An exception or a stop in a callback also gives a libcurl
    // error, which would otherwise be reported as a transport failure.
    if (transfer.failure) {
        std::rethrow_exception(transfer.failure);
    }
    if (transfer.stopped) {
        return {};
    }
    // A refused address is an error only if the transfer failed too: the name may have had another
    // address that was allowed and answered.
    if (result != CURLE_OK && transfer.refused_address) {
        return base::fail(fmt::format("connection to {} refused", *transfer.refused_address));
    }
    if (result != CURLE_OK) {
        const std::string detail(error_text.data());
        return base::fail(detail.empty() ? std::string(curl_easy_strerror(result)) : detail);
    }
    // An empty body never reaches `on_body`, so the head is delivered here. A stop from the
    // handler changes nothing any more, as the transfer is already over.
    if (!transfer.head_delivered) {
        transfer.deliver_head();
    }
    return {};
}

// An empty function removes the check, and later requests may again reuse connections and the
// environment's proxies.
void HttpClient::check_connections(std::function<bool(std::string_view address)> allow) {
    allow_connection_ = std::move(allow);
}

base::Result<Response> HttpClient::get(const Request& request, std::size_t max_body) {
    Response response;
    bool too_large = false;
    StreamHandlers handlers{
        .on_head =
            [&](const ResponseHead& head) {
                response.head = head;
                // Stopping on other answers leaves the body empty, and `stream` still succeeds, so
                // the caller gets the head and can read the status.
                return head.is_success() ? Flow::go_on : Flow::stop;
            },
        .on_chunk =
            [&](std::string_view chunk) {
                // The collected body never exceeds `max_body`, so the subtraction cannot wrap.
                // With a limit of 10 and 8 bytes held, a chunk of 2 is added and one of 3 ends the
                // transfer.
                if (chunk.size() > max_body - response.body.size()) {
                    too_large = true;
                    return Flow::stop;
                }
                response.body.append(chunk);
                return Flow::go_on;
            },
    };
    if (auto sent = stream(request, handlers); !sent) {
        return base::fail(std::move(sent.error()));
    }
    // `stream` reports the stop at the cap as a success; without this test a truncated body would
    // be returned as whole.
    if (too_large) {
        return base::fail("answer larger than " + size_text(max_body));
    }
    return response;
}

}  // namespace release
