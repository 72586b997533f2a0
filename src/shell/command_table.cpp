/*
 * Holds commands by name and runs them, with the helpers that decode their arguments and word
 * their errors. Dispatch finds the row, fills the scope with the call's name and labels, and
 * either runs the row at once on the calling thread or hands it to the runtime as a job. A job
 * shares the call with the dispatcher, so a call whose job is refused or dropped still gets an
 * error. Decoders return a failure that describes the value found and the type expected.
 */
#include "shell/command_table.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/json_decode.h"
#include "base/json_writer.h"
#include "base/panic.h"
#include "base/runtime.h"

namespace shell::commands {
namespace {

// Callers take only the error out of this status, since each of them returns a different result
// type.
base::Status wrong_type(const nlohmann::json& value, std::string_view expected) {
    return base::fail(base::json::invalid_type(base::json::describe(value), expected));
}

// Integers only: 5.0 is a float and is refused, as are negative numbers and values above `max`.
base::Result<std::uint64_t> decode_unsigned(const nlohmann::json& value, std::uint64_t max,
                                            std::string_view expected) {
    if (!value.is_number_integer()) {
        return base::fail(wrong_type(value, expected).error());
    }
    // The library keeps signed and unsigned integers apart. Testing for unsigned first means a
    // value above the signed range is not read as signed, where it could look negative. With a
    // maximum of 65535, 70000 passes this test, fails the next one and is reported as an invalid
    // value, not a wrong type.
    if (value.is_number_unsigned() || value.get<std::int64_t>() >= 0) {
        const auto number = value.get<std::uint64_t>();
        if (number <= max) {
            return number;
        }
    }
    return base::fail(base::json::invalid_value(base::json::describe(value), expected));
}

void run_row(const std::shared_ptr<const CommandRow>& row, Call& call, const CallScope& scope) {
    row->run(call, scope);
}

// The call of a task row, shared by the dispatcher and the job so that whichever learns the
// job cannot answer it still holds the responder. A call still open when the last holder lets
// go was never answered (the job was dropped unrun at shutdown, or ended by an exception): it
// is failed rather than left for a promise that never settles.
struct TaskCall {
    Call call;
    CallScope scope;

    TaskCall(Call&& call_in, CallScope scope_in) : call(std::move(call_in)), scope(std::move(scope_in)) {}
    // Copies are forbidden because each copy's destructor could answer the same call.
    TaskCall(const TaskCall&) = delete;
    TaskCall& operator=(const TaskCall&) = delete;
    ~TaskCall() {
        // Uses the command name from the scope, so dispatch must set it before the scope is moved
        // in here.
        if (call.responder.pending()) {
            call.responder.error(fmt::format("{} ended without an answer", scope.command));
        }
    }
};

}  // namespace

template <>
base::Result<std::string> decode_value<std::string>(const nlohmann::json& value) {
    if (!value.is_string()) {
        return base::fail(wrong_type(value, "a string").error());
    }
    return value.get<std::string>();
}

template <>
base::Result<bool> decode_value<bool>(const nlohmann::json& value) {
    if (!value.is_boolean()) {
        return base::fail(wrong_type(value, "a boolean").error());
    }
    return value.get<bool>();
}

// Integers are accepted too: 5 decodes as 5.0. Those beyond 2^53 may be rounded to the nearest
// double.
template <>
base::Result<double> decode_value<double>(const nlohmann::json& value) {
    if (!value.is_number()) {
        return base::fail(wrong_type(value, "f64").error());
    }
    return value.get<double>();
}

template <>
base::Result<std::uint16_t> decode_value<std::uint16_t>(const nlohmann::json& value) {
    auto number = decode_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
    if (!number) {
        return base::fail(std::move(number.error()));
    }
    // The narrowing loses nothing, as the decoder has already refused values above 65535.
    return static_cast<std::uint16_t>(*number);
}

template <>
base::Result<std::uint32_t> decode_value<std::uint32_t>(const nlohmann::json& value) {
    auto number = decode_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!number) {
        return base::fail(std::move(number.error()));
    }
    return static_cast<std::uint32_t>(*number);
}

// Stops at the first item that is not a string, and the error describes that item without its
// position. An empty array gives an empty list.
template <>
base::Result<std::vector<std::string>> decode_value<std::vector<std::string>>(const nlohmann::json& value) {
    if (!value.is_array()) {
        return base::fail(wrong_type(value, "a sequence").error());
    }
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const auto& item : value) {
        auto text = decode_value<std::string>(item);
        if (!text) {
            return base::fail(std::move(text.error()));
        }
        items.push_back(std::move(*text));
    }
    return items;
}

// Accepts any value, null included, and hands out a copy, so the result does not depend on the
// call's payload.
template <>
base::Result<nlohmann::json> decode_value<nlohmann::json>(const nlohmann::json& value) {
    return value;
}

std::string invalid_argument_message(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The reason is nested in the general message. For command "save" and key "path" it reads: invalid
// args `path` for command `save`: command save missing required key path.
std::string missing_argument_message(std::string_view command, std::string_view key) {
    return invalid_argument_message(command, key, fmt::format("command {} missing required key {}", command, key));
}

// The pointer refers into the call's payload and holds only while that payload stays in place. A
// key present with a null value gives a pointer to that null, while a missing key, or a payload
// that is not an object, gives nullptr.
const nlohmann::json* ArgumentReader::find(std::string_view key) const {
    if (!call_.payload.is_object()) {
        return nullptr;
    }
    const auto found = call_.payload.find(key);
    return found == call_.payload.end() ? nullptr : &*found;
}

void detail::answer_json(Responder& responder, const nlohmann::ordered_json& value) {
    responder.json_text(base::json::to_compact(value));
}

void detail::answer_null(Responder& responder) { responder.json_text("null"); }

void CommandTable::add(CommandRow row) {
    // Copied out first because the row itself is moved in the same call that needs the name as its
    // key.
    std::string name = row.name;
    const bool added = rows_.emplace(std::move(name), std::make_shared<const CommandRow>(std::move(row))).second;
    if (!added) {
        // A repeated name is treated as a programming error, not as a replacement of the earlier
        // row.
        base::panic("command added twice");
    }
}

void CommandTable::add(std::vector<CommandRow> rows) {
    for (auto& row : rows) {
        add(std::move(row));
    }
}

bool CommandTable::contains(std::string_view name) const { return rows_.contains(std::string(name)); }

std::optional<RunMode> CommandTable::mode_of(std::string_view name) const {
    const auto found = rows_.find(std::string(name));
    if (found == rows_.end()) {
        return std::nullopt;
    }
    return found->second->mode;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> names;
    names.reserve(rows_.size());
    for (const auto& [name, row] : rows_) {
        names.push_back(name);
    }
    return names;
}

// Returns false only for an unknown name, and then the call has not been moved from. True means
// the call was taken, even if its job could not be started, so the caller must not answer it
// again.
bool CommandTable::dispatch(Call&& call, CallScope scope) const {
    const auto found = rows_.find(call.name);
    if (found == rows_.end()) {
        return false;
    }
    const std::shared_ptr<const CommandRow>& row = found->second;
    // Set before either path runs: the row sees these values, and the job's error messages use the
    // command name after the call has been moved away.
    scope.command = call.name;
    scope.window_label = call.window_label;
    scope.webview_label = call.webview_label;
    if (row->mode == RunMode::main) {
        run_row(row, call, scope);
        return true;
    }
    // Held by this frame as well as by the job, so the responder is still within reach if the
    // runtime refuses the job and destroys it.
    auto pending = std::make_shared<TaskCall>(std::move(call), std::move(scope));
    // Copies the shared row pointer, so the row lives as long as the job does, even if the table
    // goes first.
    auto job = [row, pending] { run_row(row, pending->call, pending->scope); };
    // The task answers the call itself, unless the runtime does not take it: no thread could
    // be started, or the runtime has shut down. The job is gone then, but the call is not.
    auto& runtime = runtime_ != nullptr ? *runtime_ : base::runtime();
    // Only the chosen branch is evaluated, so the job is moved once. Modes other than task go to
    // the blocking side.
    const auto refusal = row->mode == RunMode::task ? runtime.spawn(pending->scope.command, std::move(job)).refusal()
                                                    : runtime.spawn_blocking(std::move(job)).refusal();
    if (refusal) {
        // Answers with the runtime's own reason, ahead of the general message the shared call's
        // destructor would give.
        pending->call.responder.error(fmt::format("could not start {}: {}", pending->scope.command, *refusal));
    }
    return true;
}

}  // namespace shell::commands
