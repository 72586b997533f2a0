#include "shell/bridge_wire.h"

#include "base/base64.h"

namespace shell {

base::Result<InboundCall> parse_inbound_call(std::string_view message) {
    const auto newline = message.find('\n');
    if (newline == std::string_view::npos) {
        return base::fail("bridge message without an origin");
    }
    InboundCall call;
    call.origin = std::string(message.substr(0, newline));
    auto detail = nlohmann::json::parse(message.substr(newline + 1), nullptr, false);
    if (detail.is_discarded() || !detail.is_object()) {
        return base::fail("bridge message is not a JSON object");
    }
    const auto id = detail.find("id");
    if (id == detail.end() || !(id->is_number_integer() || id->is_string())) {
        return base::fail("bridge message without a call id");
    }
    const auto cmd = detail.find("cmd");
    if (cmd == detail.end() || !cmd->is_string()) {
        return base::fail("bridge message without a command name");
    }
    call.id_json = compact_json(*id);
    call.name = cmd->get<std::string>();
    if (auto args = detail.find("args"); args != detail.end() && !args->is_null()) {
        call.payload = std::move(*args);
    } else {
        call.payload = nlohmann::json::object();
    }
    return call;
}

std::string reply_detail(std::string_view id_json, const Answer& answer) {
    std::string out;
    switch (answer.kind) {
    case Answer::Kind::json:
        out.reserve(answer.body.size() + id_json.size() + 32);
        out.append(R"({"id":)").append(id_json).append(R"(,"ok":true,"value":)");
        out.append(answer.body.empty() ? std::string_view("null") : std::string_view(answer.body));
        break;
    case Answer::Kind::bytes: {
        const std::string encoded = base::base64::encode(answer.body);
        out.reserve(encoded.size() + id_json.size() + 32);
        out.append(R"({"id":)").append(id_json).append(R"(,"ok":true,"bytes":")").append(encoded).append("\"");
        break;
    }
    case Answer::Kind::error:
        out.append(R"({"id":)").append(id_json).append(R"(,"ok":false,"error":)");
        out.append(compact_json(nlohmann::json(answer.body)));
        break;
    }
    out.push_back('}');
    return out;
}

}  // namespace shell
