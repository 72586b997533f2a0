/*
 * Turns bridge text into a call and an answer back into bridge text. Parsing checks the message's
 * shape step by step, then puts the large strings that travelled outside the JSON back into the
 * arguments under their keys. Replies take one of three forms, and the two for bulk data put the
 * id on a first line with the raw content after it, so that content is not escaped as JSON.
 */
#include "shell/bridge_wire.h"

#include <cstdint>
#include <cstring>

#include "base/json_text.h"

namespace shell {
namespace {

// Compared with the length of an answer's JSON text, quotes and escapes included, not with the
// decoded string.
constexpr std::size_t kLargeText = 65536;

}  // namespace

base::Result<InboundCall> parse_inbound_call(std::string_view origin, std::string_view detail_text,
                                             std::span<const std::string_view> parts) {
    InboundCall call;
    call.origin = std::string(origin);
    auto parsed = base::json::parse_json_text(detail_text);
    if (!parsed || !parsed->is_object()) {
        return base::fail("bridge message is not a JSON object");
    }
    nlohmann::json& detail = *parsed;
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
    // Arguments of another JSON kind, such as an array, pass through as they are; only a message
    // with parts insists on an object.
    if (auto args = detail.find("args"); args != detail.end() && !args->is_null()) {
        call.payload = std::move(*args);
    } else {
        call.payload = nlohmann::json::object();
    }
    const auto keys = detail.find("parts");
    if (keys == detail.end()) {
        if (!parts.empty()) {
            return base::fail("bridge message parts do not match");
        }
        return call;
    }
    // Equal counts make every index below valid in both lists. An empty key list without parts is
    // accepted.
    if (!keys->is_array() || keys->size() != parts.size() || !call.payload.is_object()) {
        return base::fail("bridge message parts do not match");
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& key = (*keys)[i];
        if (!key.is_string()) {
            return base::fail("bridge message parts do not match");
        }
        // Adds the key or replaces its value, so the last of two equal keys wins. Args {"n":1}
        // with key "data" and part "abc" become {"n":1,"data":"abc"}.
        call.payload[key.get_ref<const std::string&>()] = std::string(parts[i]);
    }
    return call;
}

void append_bytes_as_characters(std::string& out, std::string_view bytes) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        // Skips ASCII eight bytes at a time. A word with a high bit set stops the loop at its
        // start, and the byte loop below finds the exact place and handles a tail shorter than
        // eight.
        for (std::uint64_t word = 0; run + 8 <= bytes.size(); run += 8) {
            std::memcpy(&word, bytes.data() + run, sizeof word);
            if ((word & high_bits) != 0) break;
        }
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.substr(i, run - i));
        i = run;
        for (; i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            // Byte 0xE9 becomes 0xC3 0xA9: its top two bits go in the first byte, its low six in
            // the second.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
}

std::string reply_detail(std::string_view id_json, const Answer& answer) {
    std::string out;
    switch (answer.kind) {
    case Answer::Kind::json:
        // A large string answer goes as its text after an "s<id>" line: the page takes it as it
        // is, without parsing it as JSON.
        if (answer.body.size() >= kLargeText && answer.body.front() == '"') {
            if (auto text = base::json::parse_json_text(answer.body); text && text->is_string()) {
                const auto& value = text->get_ref<const std::string&>();
                out.reserve(value.size() + id_json.size() + 2);
                out.append("s").append(id_json).append("\n").append(value);
                return out;
            }
        }
        // The fixed text takes 26 bytes, or 30 with "null", so 32 is enough to avoid growing
        // again.
        out.reserve(answer.body.size() + id_json.size() + 32);
        out.append(R"({"id":)").append(id_json).append(R"(,"ok":true,"value":)");
        // The body is inserted unparsed, so it must already be JSON; an empty one becomes null to
        // keep the reply well formed.
        out.append(answer.body.empty() ? std::string_view("null") : std::string_view(answer.body));
        break;
    case Answer::Kind::bytes:
        out.reserve(answer.body.size() * 2 + id_json.size() + 2);
        out.append("b").append(id_json).append("\n");
        append_bytes_as_characters(out, answer.body);
        return out;
    case Answer::Kind::error:
        out.append(R"({"id":)").append(id_json).append(R"(,"ok":false,"error":)");
        // An error body is plain text, so it is made a JSON string here, with its quotes and
        // escapes.
        out.append(compact_json(nlohmann::json(answer.body)));
        break;
    }
    out.push_back('}');
    return out;
}

}  // namespace shell
