/*
 * Builds the rows through which a page adds and removes its event listeners and emits events. The
 * listener rows act on the calling page's own listeners, taken from the call scope, and answer at
 * once. The emit rows return deferred work that answers the call and then passes the event to
 * `delivery`. They hold `delivery` by reference, so it must outlive the rows; every row runs on
 * the main thread.
 */
#include "shell/event_plugin_rows.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_decode.h"
#include "shell/page_listeners.h"

namespace shell {
namespace {

// The target window of emit_to: a label, or an object carrying one ({"kind": …, "label": …}).
struct WindowTarget {
    // A type of its own lets the argument have its own decoder; a plain string argument would
    // refuse the object form.
    std::string label;
};

// The page's event payload: any JSON value; absent is null. The call's arguments were read
// with their keys sorted, and the event goes on with them so.
nlohmann::ordered_json payload_or_null(const std::optional<nlohmann::json>& payload) {
    return payload ? nlohmann::ordered_json(*payload) : nlohmann::ordered_json();
}

}  // namespace

namespace commands {

// Other keys of the object are ignored: {"kind":"x","label":"main"} gives "main". An object whose
// label is absent or not a string falls through to the same error as a number would.
template <>
base::Result<WindowTarget> decode_value<WindowTarget>(const nlohmann::json& value) {
    if (value.is_string()) {
        return WindowTarget{value.get<std::string>()};
    }
    if (value.is_object()) {
        if (const auto label = value.find("label"); label != value.end() && label->is_string()) {
            return WindowTarget{label->get<std::string>()};
        }
    }
    return base::fail(base::json::invalid_type(base::json::describe(value), "a window label"));
}

}  // namespace commands

std::vector<commands::CommandRow> event_plugin_rows(PageEventDelivery& delivery) {
    using commands::arg;
    using commands::CallScope;
    using commands::optional_arg;
    using commands::RunMode;
    using commands::row;
    return {
        row("plugin:event|listen", RunMode::main,
            [](const CallScope& scope, std::string event, std::uint32_t handler) {
                // Dereferenced without a test, so the scope must carry the page's listeners
                // whenever these rows run.
                scope.listeners->add(event, handler);
                // The handler's own number is the answer, with no separate id made: listening with
                // handler 7 answers 7.
                return handler;
            },
            arg<std::string>("event"), arg<std::uint32_t>("handler")),
        row("plugin:event|unlisten", RunMode::main,
            [](const CallScope& scope, std::string event, std::uint32_t id) { scope.listeners->remove(event, id); },
            arg<std::string>("event"), arg<std::uint32_t>("eventId")),
        // Answered before the delivery, which may reach this very page.
        row("plugin:event|emit", RunMode::main,
            [&delivery](const CallScope&, std::string event, std::optional<nlohmann::json> payload) {
                // The work starts after this lambda has returned, so the event and payload are
                // stored in the closure and not referred to.
                return commands::AnswerLater{[&delivery, event = std::move(event),
                                              payload = payload_or_null(payload)](Responder responder) {
                    responder.json(nullptr);
                    delivery.emit_on_main(event, payload);
                }};
            },
            arg<std::string>("event"), optional_arg<nlohmann::json>("payload")),
        row("plugin:event|emit_to", RunMode::main,
            [&delivery](const CallScope&, std::string event, WindowTarget target, std::optional<nlohmann::json> payload) {
                return commands::AnswerLater{[&delivery, target = std::move(target.label), event = std::move(event),
                                              payload = payload_or_null(payload)](Responder responder) {
                    responder.json(nullptr);
                    delivery.emit_to_on_main(target, event, payload);
                }};
            },
            arg<std::string>("event"), arg<WindowTarget>("target"), optional_arg<nlohmann::json>("payload")),
    };
}

}  // namespace shell
