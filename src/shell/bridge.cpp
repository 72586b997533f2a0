/*
 * Funnels every kind of answer through one send, which gives up the reply channel as it delivers,
 * so the first answer wins and later ones find no channel.
 */
#include "shell/bridge.h"

#include <fmt/format.h>

#include "base/json_writer.h"

namespace shell {

void Responder::send(Answer::Kind kind, std::string body) {
    // The channel is null after the first answer, and also in a default-constructed or moved-from
    // responder; in each case the answer is dropped silently.
    if (!channel_) {
        return;
    }
    // Taken out first, so an answer given from inside deliver() cannot answer twice.
    auto channel = std::move(channel_);
    channel->deliver(Answer{kind, std::move(body)});
}

void Responder::json(const nlohmann::json& value) { send(Answer::Kind::json, compact_json(value)); }

void Responder::json_text(std::string compact) { send(Answer::Kind::json, std::move(compact)); }

void Responder::bytes(std::string data) { send(Answer::Kind::bytes, std::move(data)); }

void Responder::error(std::string message) { send(Answer::Kind::error, std::move(message)); }

std::string command_not_found_message(std::string_view name) {
    return fmt::format("command {} not found", name);
}

std::string plugin_not_supported_message(std::string_view name) {
    return fmt::format("{} is not supported by this window shell", name);
}

std::string compact_json(const nlohmann::json& value) {
    return base::json::to_compact(value);
}

}  // namespace shell
