#pragma once
// The table of the program's own commands: each row names a command, the arguments it reads in
// order (payload keys with their JSON types, or managed records), where it runs, and the
// operation. Subsystems add their rows from their own folders; the program installs the
// table's dispatcher as the bridge's command handler.
//
//   table.add(row("set_tray_status", RunMode::main,
//                 [](const CallScope&, std::shared_ptr<TrayMenuState> tray, bool hub_healthy,
//                    std::uint32_t running_sessions) { ... },
//                 state<TrayMenuState>(kTrayMenuKey), arg<bool>("hubHealthy"),
//                 arg<std::uint32_t>("runningSessions")));
//
// Arguments are decoded one at a time in the order given; the first that fails answers the
// call with its message and the operation does not run. What an operation returns becomes the
// answer: nothing or a successful Status → null; a value → its JSON; a failed Result or Status
// → its message unchanged; Bytes → the raw bytes; NoAnswer → no answer at all; AnswerLater →
// the answer its work gives when it completes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/bridge.h"
#include "shell/events.h"
#include "shell/page_listeners.h"
#include "shell/state_registry.h"

namespace base {
class Runtime;
}

namespace shell::commands {

enum class RunMode {
    main,       // decoded, run and answered within the call, on the main thread
    task,       // decoded, run and answered by a task of the runtime
    task_pool,  // the same on the runtime's blocking pool: the operation blocks its thread
};

// What every operation may use besides its arguments.
struct CallScope {
    Application* app = nullptr;
    // The managed records; the application's own in the program.
    StateRegistry* states = nullptr;
    // The application's pages, to emit events to; null before they exist.
    std::shared_ptr<EventEmitter> events;
    // The same pages, for what acts on their windows' web views: main-thread rows only, within
    // the call.
    std::shared_ptr<AppPages> pages;
    // The same pages for every row, those that run as tasks too.
    PagesOnMain pages_on_main;
    std::string command;
    std::string window_label;
    std::string webview_label;
    // The calling page's event listeners, for the shell's own event rows; null for the program's.
    PageListeners* listeners = nullptr;
};

// Raw bytes as the answer, in place of JSON.
struct Bytes {
    std::string data;
};

// Raw bytes as the answer of an operation that can fail.
inline base::Result<Bytes> bytes_answer(base::Result<std::string> data) {
    if (!data) {
        return base::fail(std::move(data.error()));
    }
    return Bytes{std::move(*data)};
}

// The operation replaces or ends the process: the call stays unanswered.
struct NoAnswer {};

// For an operation that returns only when it could not replace the process: its failure is
// the answer, and a success leaves the call unanswered.
inline base::Result<NoAnswer> unanswered_unless_failed(base::Status status) {
    if (!status) {
        return base::fail(std::move(status.error()));
    }
    return NoAnswer{};
}

// The operation started work that completes later (a reply from another process, say):
// `start` receives the call's responder and answers it once, from any thread, when the work
// is done. The thread the row ran on is not held meanwhile.
struct AnswerLater {
    std::move_only_function<void(Responder)> start;
};

// ---- Argument sources ----

// A required payload key of JSON type T.
template <class T>
struct PayloadArg {
    using value_type = T;
    std::string_view key;
};
// An optional payload key: absent or null gives none.
template <class T>
struct OptionalPayloadArg {
    using value_type = std::optional<T>;
    std::string_view key;
};
// A managed record from the application's registry.
template <class T>
struct StateArg {
    using value_type = std::shared_ptr<T>;
    std::string_view key;
};

template <class T>
constexpr PayloadArg<T> arg(std::string_view key) {
    return {key};
}
template <class T>
constexpr OptionalPayloadArg<T> optional_arg(std::string_view key) {
    return {key};
}
template <class T>
constexpr StateArg<T> state(std::string_view key) {
    return {key};
}

// Reads one JSON value as an argument's type: string, boolean, number (a double; integers
// too), unsigned 16- and 32-bit integers (no fraction, in range), an array of strings, or any
// value. A row may read a type of its own by specialising this for it.
// Messages name the value and what was expected: "invalid type: string \"x\", expected u32".
template <class T>
base::Result<T> decode_value(const nlohmann::json& value);
template <>
base::Result<std::string> decode_value<std::string>(const nlohmann::json& value);
template <>
base::Result<bool> decode_value<bool>(const nlohmann::json& value);
template <>
base::Result<double> decode_value<double>(const nlohmann::json& value);
template <>
base::Result<std::uint16_t> decode_value<std::uint16_t>(const nlohmann::json& value);
template <>
base::Result<std::uint32_t> decode_value<std::uint32_t>(const nlohmann::json& value);
template <>
base::Result<std::vector<std::string>> decode_value<std::vector<std::string>>(const nlohmann::json& value);
// Any JSON value, as it came.
template <>
base::Result<nlohmann::json> decode_value<nlohmann::json>(const nlohmann::json& value);

// The shell's messages for arguments that cannot be read.
std::string invalid_argument_message(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_argument_message(std::string_view command, std::string_view key);

// One call's payload and registry, from which the arguments are read.
class ArgumentReader {
public:
    ArgumentReader(const Call& call, const CallScope& scope) : call_(call), scope_(scope) {}

    template <class T>
    base::Result<T> read(const PayloadArg<T>& source) const {
        const nlohmann::json* value = find(source.key);
        if (value == nullptr) {
            return base::fail(missing_argument_message(scope_.command, source.key));
        }
        return with_key(source.key, decode_value<T>(*value));
    }

    template <class T>
    base::Result<std::optional<T>> read(const OptionalPayloadArg<T>& source) const {
        const nlohmann::json* value = find(source.key);
        if (value == nullptr || value->is_null()) {
            return std::optional<T>();
        }
        auto decoded = with_key(source.key, decode_value<T>(*value));
        if (!decoded) {
            return base::fail(std::move(decoded.error()));
        }
        return std::optional<T>(std::move(*decoded));
    }

    template <class T>
    base::Result<std::shared_ptr<T>> read(const StateArg<T>& source) const {
        return scope_.states->get<T>(source.key, scope_.command);
    }

private:
    const nlohmann::json* find(std::string_view key) const;

    template <class T>
    base::Result<T> with_key(std::string_view key, base::Result<T> decoded) const {
        if (!decoded) {
            return base::fail(invalid_argument_message(scope_.command, key, decoded.error()));
        }
        return decoded;
    }

    const Call& call_;
    const CallScope& scope_;
};

// ---- Answers ----

namespace detail {

void answer_json(Responder& responder, const nlohmann::ordered_json& value);
// The null answer of an operation that returns nothing, written without the JSON writer.
void answer_null(Responder& responder);

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
void answer(Responder& responder, T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, NoAnswer>) {
        Responder dropped = std::move(responder);
    } else if constexpr (std::is_same_v<V, AnswerLater>) {
        value.start(std::move(responder));
    } else if constexpr (std::is_same_v<V, Bytes>) {
        responder.bytes(std::move(value.data));
    } else if constexpr (std::is_same_v<V, base::Status>) {
        if (value) {
            answer_null(responder);
        } else {
            responder.error(std::move(value.error()));
        }
    } else if constexpr (requires { typename V::value_type; typename V::error_type; }) {
        if (value) {
            answer(responder, std::move(*value));
        } else {
            responder.error(std::move(value.error()));
        }
    } else if constexpr (is_optional<V>) {
        // Nothing answers null.
        if (value) {
            answer(responder, std::move(*value));
        } else {
            answer_null(responder);
        }
    } else {
        answer_json(responder, nlohmann::ordered_json(std::forward<T>(value)));
    }
}

template <class Op, class... Sources, std::size_t... I>
void decode_and_run(Call& call, const CallScope& scope, Op& op, const std::tuple<Sources...>& sources,
                    std::index_sequence<I...>) {
    ArgumentReader reader(call, scope);
    std::tuple<std::optional<typename Sources::value_type>...> values;
    std::optional<std::string> failure;
    // Left to right, stopping at the first argument that fails.
    const bool decoded = ([&] {
        auto value = reader.read(std::get<I>(sources));
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        std::get<I>(values).emplace(std::move(*value));
        return true;
    }() && ...);
    if (!decoded) {
        call.responder.error(std::move(*failure));
        return;
    }
    if constexpr (std::is_void_v<std::invoke_result_t<Op&, const CallScope&, typename Sources::value_type...>>) {
        op(scope, std::move(*std::get<I>(values))...);
        answer_null(call.responder);
    } else {
        answer(call.responder, op(scope, std::move(*std::get<I>(values))...));
    }
}

}  // namespace detail

// Answers `responder` with `value` as a row's operation result would be: for work that an
// AnswerLater started, once it completes.
template <class T>
void answer_with(Responder& responder, T&& value) {
    detail::answer(responder, std::forward<T>(value));
}

// The answer of a call whose work completes later: `start` is handed the function its outcome,
// an Outcome, goes to, once, from any thread.
template <class Outcome, class Start>
AnswerLater answer_when_done(Start start) {
    return AnswerLater{[start = std::move(start)](Responder responder) mutable {
        start([responder = std::move(responder)](Outcome outcome) mutable { answer_with(responder, std::move(outcome)); });
    }};
}

// ---- Rows and the table ----

struct CommandRow {
    std::string name;
    RunMode mode = RunMode::main;
    // Decodes the call's arguments, runs the operation and answers the call.
    std::function<void(Call&, const CallScope&)> run;
};

template <class Op, class... Sources>
CommandRow row(std::string name, RunMode mode, Op op, Sources... sources) {
    static_assert(std::is_invocable_v<Op&, const CallScope&, typename Sources::value_type...>,
                  "the operation takes the call scope and the decoded arguments in order");
    return CommandRow{
        .name = std::move(name),
        .mode = mode,
        .run = [op = std::move(op), sources = std::make_tuple(sources...)](Call& call, const CallScope& scope) mutable {
            detail::decode_and_run(call, scope, op, sources, std::index_sequence_for<Sources...>{});
        },
    };
}

class CommandTable {
public:
    // Task rows run on `runtime`; on the process-wide runtime when none is given.
    CommandTable() = default;
    explicit CommandTable(base::Runtime& runtime) : runtime_(&runtime) {}

    // Adds a row; a name added twice is a programming error (fatal).
    void add(CommandRow row);
    void add(std::vector<CommandRow> rows);

    bool contains(std::string_view name) const;
    // How the command runs; none for a name the table does not have.
    std::optional<RunMode> mode_of(std::string_view name) const;
    std::vector<std::string> names() const;
    std::size_t size() const { return rows_.size(); }

    // Handles one call: the exact name picks the row; an unknown name is left unanswered and
    // reported as not recognised. Main-thread rows run at once; task rows are handed to the
    // runtime, and a task row that cannot run (the runtime refused it or dropped it unrun, or
    // it ended without answering) fails its call with a message rather than leave it open.
    // `scope` carries the application, its records and its pages; the call fills in the rest.
    // Called on the main thread.
    bool dispatch(Call&& call, CallScope scope) const;

private:
    std::unordered_map<std::string, std::shared_ptr<const CommandRow>> rows_;
    base::Runtime* runtime_ = nullptr;
};

}  // namespace shell::commands
