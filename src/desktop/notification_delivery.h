#pragma once
// Posting to the desktop's notification server and hearing back from it. Every exchange with
// the server is asynchronous and bounded: a server that does not answer costs the poster a
// failure after kServerAnswerTimeout, never the thread it posts from. What the user does with
// a notification arrives on the main loop. Main thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace desktop {

// How long the server may take to answer one call before the post fails.
inline constexpr std::chrono::milliseconds kServerAnswerTimeout{4000};

// Whether the notification server reads its body as markup.
enum class ServerMarkup { plain, markup };

// The body as the server must be given it to show `text` as written: escaped for a server that
// reads markup, unchanged otherwise.
std::string body_for_server(std::string_view text, ServerMarkup markup);

// What the server reports a click on the notification itself as.
inline constexpr std::string_view kDefaultAction = "default";

struct NotificationAction {
    std::string id;
    std::string label;
};

// One notification as it is handed to the server. Texts are plain; the body is escaped here
// for a server that reads markup.
struct DesktopNotification {
    // The application the server shows as the sender.
    std::string app_name;
    std::string title;
    std::string body;
    // A picture file (absolute path) or an icon name; none: the server's choice.
    std::optional<std::string> icon{};
    std::vector<NotificationAction> actions{};
    std::optional<std::string> sound{};
    bool silent = false;
    // A notification posted earlier that this one replaces in place; 0: none.
    std::uint32_t replaces = 0;
};

// Why the server closed a notification, in its own numbering.
enum class CloseReason : std::uint32_t { expired = 1, dismissed = 2, closed_by_program = 3, undefined = 4 };

// What the server reported: an action (its id; kDefaultAction for a click on the notification),
// or the close that ends the notification.
struct NotificationEvent {
    enum class Kind { action, closed };
    Kind kind = Kind::action;
    std::string action{};
    CloseReason reason = CloseReason::undefined;
};
using NotificationEvents = std::function<void(const NotificationEvent&)>;

// The server's number for a posted notification.
using NotificationId = std::uint32_t;
using PostDone = std::move_only_function<void(base::Result<NotificationId>)>;

// Hands `notification` to the server and returns at once. `done` runs once on the main loop
// with the server's number, or with the reason it failed (no bus, no server, no answer in
// time). From then until the server reports it closed, `on_event` sees everything the server
// reports for it, on the main loop. A notification that replaces another takes over its
// number and its place: the replaced one's `on_event` is dropped without a close.
void post_notification(DesktopNotification notification, NotificationEvents on_event, PostDone done);

// Asks the server to take a notification down; its close is reported as usual. Nothing for a
// number that is not open.
void close_notification(NotificationId id);

// Stops following a notification: its handler is dropped without a call, and the server keeps
// showing it. Nothing for a number that is not open.
void forget_notification(NotificationId id);

// Forgets every notification posted and every post still waiting for the server, dropping
// their handlers and completions without calling them, and lets go of the bus. For the end of
// the event loop: no handler (and nothing it holds) outlives it. A later post starts afresh.
void close_notifications();

// Notifications the server took and has not reported closed; each is kept so that what the
// user does with it still reaches its handler.
std::size_t open_notification_count();

// Posts handed to the server that it has not answered yet.
std::size_t posts_in_flight();

}  // namespace desktop
