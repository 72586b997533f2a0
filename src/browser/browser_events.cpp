/*
 * Builds the JSON payloads of the browser events. The public functions start from a shared helper
 * that puts the view's id first, then append their own fields; the ordered JSON type keeps that
 * insertion order. Strings from outside pass through a lossy UTF-8 conversion on the way in.
 */
#include "browser/browser_events.h"

#include "base/text.h"

namespace browser {
namespace {

// Event texts come from pages and the file system: a string the JSON writer cannot take
// (invalid UTF-8) must not make the event fail to be sent.
std::string text(std::string_view value) { return base::text::from_utf8_lossy(value); }

std::string_view state_name(DownloadState state) {
    switch (state) {
        case DownloadState::started: return "started";
        case DownloadState::done: return "done";
        case DownloadState::failed: return "failed";
    }
    // Reached only by a value outside the enumerators. With no default case above, compilers can
    // warn when a new state lacks its name.
    return "failed";
}

nlohmann::ordered_json with_id(std::string_view id) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["id"] = text(id);
    return payload;
}

}  // namespace

nlohmann::ordered_json key_payload(std::string_view id, std::string_view key) {
    auto payload = with_id(id);
    payload["key"] = text(key);
    return payload;
}

nlohmann::ordered_json title_payload(std::string_view id, std::string_view title) {
    auto payload = with_id(id);
    payload["title"] = text(title);
    return payload;
}

nlohmann::ordered_json new_window_payload(std::string_view id, std::string_view url) {
    auto payload = with_id(id);
    payload["url"] = text(url);
    return payload;
}

nlohmann::ordered_json download_payload(std::string_view id, std::string_view url,
                                        const std::optional<std::filesystem::path>& path, DownloadState state) {
    auto payload = with_id(id);
    payload["url"] = text(url);
    // Both branches are wrapped as JSON values because the conditional needs one common type. An
    // absent path stays present as a null key, so receivers can count on the key.
    payload["path"] = path ? nlohmann::ordered_json(text(path->native())) : nlohmann::ordered_json(nullptr);
    payload["state"] = state_name(state);
    return payload;
}

nlohmann::ordered_json navigated_payload(std::string_view id, std::string_view url, bool loading) {
    auto payload = with_id(id);
    payload["url"] = text(url);
    payload["loading"] = loading;
    return payload;
}

// The picker's text is stored as a string, not parsed: {"a":1} arrives as a string holding those
// seven characters, and the receiver must parse it again.
nlohmann::ordered_json picked_payload(std::string_view id, std::string_view payload_text) {
    auto payload = with_id(id);
    payload["payload"] = text(payload_text);
    return payload;
}

}  // namespace browser
