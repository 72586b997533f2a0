#pragma once
// The events browser views send to the application's windows, and their payloads. Each payload
// is a JSON object whose keys come in a fixed order; every one carries the view's id as the
// user interface gave it when it opened the view.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace browser {

inline constexpr std::string_view kKeyEvent = "browser://key";
inline constexpr std::string_view kTitleEvent = "browser://title";
inline constexpr std::string_view kNewWindowEvent = "browser://new-window";
inline constexpr std::string_view kDownloadEvent = "browser://download";
inline constexpr std::string_view kNavigatedEvent = "browser://navigated";
inline constexpr std::string_view kPickedEvent = "browser://picked";

enum class DownloadState { started, done, failed };

// {id, key}: an application shortcut pressed in the page.
nlohmann::ordered_json key_payload(std::string_view id, std::string_view key);
// {id, title}: the document's title changed.
nlohmann::ordered_json title_payload(std::string_view id, std::string_view title);
// {id, url}: the page asked for a new window at a web address.
nlohmann::ordered_json new_window_payload(std::string_view id, std::string_view url);
// {id, url, path, state}: the path as text (invalid UTF-8 replaced by U+FFFD), null when none;
// the state as "started", "done" or "failed".
nlohmann::ordered_json download_payload(std::string_view id, std::string_view url,
                                        const std::optional<std::filesystem::path>& path, DownloadState state);
// {id, url, loading}: a page load started (true) or finished (false).
nlohmann::ordered_json navigated_payload(std::string_view id, std::string_view url, bool loading);
// {id, payload}: the element picker's result, the JSON text as the picker sent it.
nlohmann::ordered_json picked_payload(std::string_view id, std::string_view payload_text);

}  // namespace browser
