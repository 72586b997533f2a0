#pragma once
// The notification plug-in of the application's pages ("plugin:notification|<command>"): its
// page script gives a page the standard web Notification interface, and its commands post
// through the program's notification delivery. What the user does with a notification (a
// click, a close) goes back, as an event, only to the page that created it.
//
// On this desktop the permission is always granted. A notification is shown when it is posted:
// nothing is ever scheduled or pending. Channels, action types and the listeners for their
// actions belong to mobile systems and are not supported here.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/plugin.h"

namespace desktop {

inline constexpr std::string_view kNotificationPluginName = "notification";

// What one page may ask of the plug-in: a batch of at most kMaxBatchNotifications, texts of at
// most kMaxNotificationText bytes each (title, body, tag), and the newest
// kMaxRememberedNotifications of the pages' notifications kept for their clicks, closes and
// get_active: the oldest is forgotten beyond that, still on the screen but no longer followed.
inline constexpr std::size_t kMaxBatchNotifications = 100;
inline constexpr std::size_t kMaxNotificationText = 64 * 1024;
inline constexpr std::size_t kMaxRememberedNotifications = 1000;

// The event the page script listens to: {"id": <the notification's number>, "type": "click" |
// "close"}.
inline constexpr std::string_view kNotificationPageEvent = "notification-event";

struct NotificationPluginOptions {
    // Runs on the main thread when the user clicks a page's notification: the program comes
    // forward, as it does for its own notifications.
    std::function<void()> on_click;
    // The picture of a notification whose page named none this desktop can show.
    std::optional<std::string> default_icon;
    // How many of the pages' notifications are followed at once.
    std::size_t remembered = kMaxRememberedNotifications;
};

// "{command} is not supported on this platform".
std::string not_supported_on_this_platform(std::string_view command);

class NotificationPlugin final : public shell::PagePlugin {
public:
    explicit NotificationPlugin(NotificationPluginOptions options);
    ~NotificationPlugin() override;

    std::string name() const override;
    // Takes no configuration: any value is accepted and ignored.
    base::Status initialize(const nlohmann::json& config) override;
    std::optional<std::string> page_script() const override;
    shell::ScriptFrames page_script_frames() const override;
    // Main thread: posts and closes through the notification delivery.
    bool handle(shell::Call& call, std::shared_ptr<shell::CallerPage> caller) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The page script: window.Notification backed by the plug-in's commands, compiled in from
// scripts/notification_page.js. It runs at the start of the page, after the bridge's own
// script, in the page's world. The page learns a notification's number when the post
// completes, before any click or close of it can reach the page: both travel the same way from
// the program, in order.
std::string_view notification_page_script();

}  // namespace desktop
