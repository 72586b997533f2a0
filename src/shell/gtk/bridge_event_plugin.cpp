/*
 * Answers the event calls a page makes through the bridge: it checks the JSON arguments, then adds
 * or removes a listener on the calling view, or passes an event to the web context for delivery.
 * The argument readers return none for a missing or wrongly typed value, and the handler turns
 * that into an error answer before anything has changed. Each call gets one answer, and a name
 * outside the four event calls gets the not-supported error.
 */
#include "shell/gtk/bridge_event_plugin.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "shell/gtk/app_web_context.h"
#include "shell/main_thread.h"
#include "shell/gtk/app_webview.h"

namespace shell {
namespace {

std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
    // Arguments that are not an object take the same path as a missing key, since both give end().
    const auto found = args.is_object() ? args.find(key) : args.end();
    if (found == args.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::int64_t> integer_arg(const nlohmann::json& args, const char* key) {
    const auto found = args.is_object() ? args.find(key) : args.end();
    // Only JSON integers pass: 7 is accepted, while 7.0 and "7" count as missing.
    if (found == args.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

nlohmann::json payload_arg(const nlohmann::json& args) {
    const auto found = args.is_object() ? args.find("payload") : args.end();
    // An event sent without a payload carries JSON null, so a missing payload is not an error.
    return found == args.end() ? nlohmann::json() : *found;
}

// The target window of emit_to: a label, or an object carrying one ({"kind": …, "label": …}).
std::optional<std::string> target_label(const nlohmann::json& args) {
    const auto found = args.is_object() ? args.find("target") : args.end();
    if (found == args.end()) {
        return std::nullopt;
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    // Only the label is read from an object, not its kind; a target of another type, such as a
    // number, gives none.
    return string_arg(*found, "label");
}

std::string missing(std::string_view name, std::string_view key, std::string_view type) {
    return fmt::format("{}: the argument {} must be {}", name, key, type);
}

}  // namespace

void handle_plugin_call_on_main(AppWebView& view, std::string_view name, const nlohmann::json& args,
                                Responder& responder) {
    KESTROVA_ASSERT_MAIN_THREAD();
    const auto event = string_arg(args, "event");
    if (name == "plugin:event|listen") {
        const auto id = integer_arg(args, "handler");
        if (!event || !id) {
            // The event is checked first, so a call lacking both arguments is told about the event
            // alone.
            responder.error(missing(name, event ? "handler" : "event", event ? "an integer" : "a string"));
            return;
        }
        view.add_listener_on_main(*event, *id);
        // The page's own handler number serves as the listener's id: a listen with handler 7 is
        // answered with 7, and the page passes 7 as eventId to unlisten.
        responder.json(*id);
    } else if (name == "plugin:event|unlisten") {
        const auto id = integer_arg(args, "eventId");
        if (!event || !id) {
            responder.error(missing(name, event ? "eventId" : "event", event ? "an integer" : "a string"));
            return;
        }
        view.remove_listener_on_main(*event, *id);
        responder.json(nullptr);
    } else if (name == "plugin:event|emit") {
        if (!event) {
            responder.error(missing(name, "event", "a string"));
            return;
        }
        // Answered first: delivery may reach this very page.
        responder.json(nullptr);
        view.context().emit_on_main(*event, payload_arg(args));
    } else if (name == "plugin:event|emit_to") {
        const auto target = target_label(args);
        if (!event || !target) {
            responder.error(missing(name, event ? "target" : "event", event ? "a window label" : "a string"));
            return;
        }
        // As for emit, the answer goes out before delivery, because the target may be the calling
        // page's own window.
        responder.json(nullptr);
        view.context().emit_to_on_main(*target, *event, payload_arg(args));
    } else {
        responder.error(plugin_not_supported_message(name));
    }
}

}  // namespace shell
