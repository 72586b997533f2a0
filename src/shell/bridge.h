#pragma once
// A page's call to the program, as the window shell hands it over, and the one-shot responder
// that answers it. Portable: the window shell's implementation supplies the reply channel.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

// What a call is answered with. JSON answers travel as their compact text, bytes as they are,
// errors as the message the page's promise rejects with.
struct Answer {
    enum class Kind { json, bytes, error };
    Kind kind = Kind::json;
    std::string body;
};

// Where an answer goes. deliver() may be called from any thread; an implementation passes the
// answer to the thread that owns the page. Releasing the last reference without delivering
// answers nothing.
class ReplyChannel {
public:
    ReplyChannel() = default;
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;
    virtual ~ReplyChannel() = default;

    virtual void deliver(Answer answer) = 0;
};

// Answers one call exactly once, from any thread. Later answers are ignored. Dropping an
// unanswered responder answers nothing (a command that replaces the process never answers).
class Responder {
public:
    Responder() = default;
    explicit Responder(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder() = default;

    // The value as JSON; text that is not valid UTF-8 becomes U+FFFD rather than failing.
    void json(const nlohmann::json& value);
    // JSON already written as compact text (keys in the order the writer chose).
    void json_text(std::string compact);
    void bytes(std::string data);
    void error(std::string message);

    // Whether no answer was given yet.
    bool pending() const { return channel_ != nullptr; }

private:
    void send(Answer::Kind kind, std::string body);
    std::shared_ptr<ReplyChannel> channel_;
};

// What a plugin call's name starts with: "plugin:<plugin>|<command>".
inline constexpr std::string_view kPluginPrefix = "plugin:";

// A call of one of the program's own commands (names without "plugin:").
struct Call {
    std::string name;
    nlohmann::json payload;  // an object keyed by camelCase argument names
    std::string window_label;
    std::string webview_label;
    Responder responder;
};

// The program's dispatcher: answers every call it recognises (now or later, from any thread)
// and returns false, without answering, for a name it does not know.
using CommandHandler = std::function<bool(Call&&)>;

// The shell's answer to a call that no handler recognised.
std::string command_not_found_message(std::string_view name);

// The shell's answer to a granted plugin call that this shell does not implement.
std::string plugin_not_supported_message(std::string_view name);

// Compact JSON text of `value`; invalid UTF-8 in strings becomes U+FFFD.
std::string compact_json(const nlohmann::json& value);

}  // namespace shell
