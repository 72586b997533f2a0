#include "desktop/notification_plugin.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "desktop/notification_delivery.h"
#include "desktop/session_notifications.h"

namespace desktop {

// The pages' notifications, by the number the plug-in gave each. Main thread only.
struct NotificationPlugin::State {
    struct Shown {
        std::string webview;  // the label of the web view whose page made it
        std::string title;
        std::string body;
        std::string tag;
        NotificationId server_id = 0;  // 0 while the post is under way
        bool close_when_posted = false;
    };

    NotificationPluginOptions options;
    std::map<std::uint64_t, Shown> shown;
    std::uint64_t next_id = 1;
};

namespace {

using State = NotificationPlugin::State;
using Json = nlohmann::json;

constexpr std::string_view kCallPrefix = "plugin:notification|";

// What a page asks to show: the arguments themselves, or their "options" member.
const Json& notification_fields(const Json& args) {
    if (args.is_object()) {
        if (const auto found = args.find("options"); found != args.end() && found->is_object()) {
            return *found;
        }
    }
    return args;
}

std::optional<std::string> text_field(const Json& fields, const char* key) {
    if (!fields.is_object()) {
        return std::nullopt;
    }
    const auto found = fields.find(key);
    if (found == fields.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// An icon name of the desktop's theme ("mail-unread"). Addresses and paths given by a page are
// not handed on: the notification server would read whatever file they name.
bool is_theme_icon_name(std::string_view icon) {
    return !icon.empty() && icon.front() != '.' && icon.size() <= 128 &&
           std::ranges::all_of(icon, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.';
           });
}

struct Request {
    std::string title;
    std::string body;
    std::optional<std::string> icon;
    std::string tag;
    bool silent = false;
};

base::Result<Request> read_request(const Json& args) {
    const Json& fields = notification_fields(args);
    auto title = text_field(fields, "title");
    if (!title) {
        return base::fail("a notification needs a title");
    }
    Request request{.title = std::move(*title),
                    .body = text_field(fields, "body").value_or(""),
                    .icon = text_field(fields, "icon"),
                    .tag = text_field(fields, "tag").value_or("")};
    // Each is handed to the server or kept while the notification is followed. (An icon is
    // handed on only as a short theme name.)
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"title", &request.title}, {"body", &request.body}, {"tag", &request.tag}};
    for (const auto& [what, text] : texts) {
        if (text->size() > kMaxNotificationText) {
            return base::fail(
                fmt::format("a notification's {} is longer than {} KiB", what, kMaxNotificationText / 1024));
        }
    }
    if (const auto silent = fields.find("silent"); silent != fields.end() && silent->is_boolean()) {
        request.silent = silent->get<bool>();
    }
    return request;
}

// Every notification of a batch, or why the batch is refused: all are read before any is
// posted, so a refused batch shows nothing.
base::Result<std::vector<Request>> read_batch(const Json& args) {
    const auto list = args.is_object() ? args.find("notifications") : args.end();
    if (list == args.end() || !list->is_array()) {
        return base::fail("a batch needs a list of notifications");
    }
    if (list->size() > kMaxBatchNotifications) {
        return base::fail(fmt::format("a batch holds at most {} notifications", kMaxBatchNotifications));
    }
    std::vector<Request> requests;
    requests.reserve(list->size());
    for (const Json& item : *list) {
        auto request = read_request(item);
        if (!request) {
            return base::fail(std::move(request.error()));
        }
        requests.push_back(std::move(*request));
    }
    return requests;
}

// Keeps the page's notification `id`, forgetting the oldest beyond the bound. A forgotten
// notification stays on the screen; what the server reports of it is no longer heard.
void remember(State& state, std::uint64_t id, State::Shown shown) {
    state.shown.emplace(id, std::move(shown));
    while (state.shown.size() > state.options.remembered) {
        const auto oldest = state.shown.begin();
        if (oldest->second.server_id != 0) {
            forget_notification(oldest->second.server_id);
        }
        state.shown.erase(oldest);
    }
}

// The notification of `caller_webview` tagged `tag` that the server shows, if any.
std::optional<std::uint64_t> shown_with_tag(const State& state, const std::string& webview, const std::string& tag) {
    if (tag.empty()) {
        return std::nullopt;
    }
    for (const auto& [id, shown] : state.shown) {
        if (shown.webview == webview && shown.tag == tag && shown.server_id != 0) {
            return id;
        }
    }
    return std::nullopt;
}

NotificationEvents page_events(std::weak_ptr<State> weak, std::uint64_t id, std::shared_ptr<shell::CallerPage> page) {
    return [weak = std::move(weak), id, page = std::move(page)](const NotificationEvent& event) {
        const auto state = weak.lock();
        if (!state) {
            return;
        }
        if (event.kind == NotificationEvent::Kind::action) {
            page->emit(std::string(kNotificationPageEvent), nlohmann::ordered_json{{"id", id}, {"type", "click"}});
            if (state->options.on_click) {
                state->options.on_click();
            }
            return;
        }
        state->shown.erase(id);
        page->emit(std::string(kNotificationPageEvent), nlohmann::ordered_json{{"id", id}, {"type", "close"}});
    };
}

// Receivers take the result as Result&&: a by-value copy of it is what g++ 12 falsely reports
// as maybe uninitialized.
using Posted = std::move_only_function<void(base::Result<std::uint64_t>)>;

// Posts one notification for the page `caller`; `done` gets its number, or the failure.
void post_for_page(const std::shared_ptr<State>& state, Request request, const std::string& webview,
                   const std::shared_ptr<shell::CallerPage>& caller, Posted done) {
    const std::uint64_t id = state->next_id++;
    NotificationId replaces = 0;
    if (const auto tagged = shown_with_tag(*state, webview, request.tag)) {
        // Takes the place of the page's notification with the same tag; that one ends without
        // a close, as the page script expects.
        replaces = state->shown.at(*tagged).server_id;
        state->shown.erase(*tagged);
    }
    remember(*state, id,
             State::Shown{.webview = webview, .title = request.title, .body = request.body, .tag = request.tag});
    std::optional<std::string> icon = state->options.default_icon;
    if (request.icon && is_theme_icon_name(*request.icon)) {
        icon = request.icon;
    }
    post_notification(
        DesktopNotification{.app_name = notification_identity::registered_application().value_or(""),
                            .title = std::move(request.title),
                            .body = std::move(request.body),
                            .icon = std::move(icon),
                            .actions = {{std::string(kDefaultAction), "Open"}},
                            .silent = request.silent,
                            .replaces = replaces},
        page_events(state, id, caller),
        [weak = std::weak_ptr(state), id, done = std::move(done)](base::Result<NotificationId> posted) mutable {
            const auto held = weak.lock();
            if (!posted) {
                if (held) {
                    held->shown.erase(id);
                }
                done(base::fail("failed showing notification: " + posted.error()));
                return;
            }
            if (held) {
                if (const auto found = held->shown.find(id); found != held->shown.end()) {
                    found->second.server_id = *posted;
                    if (found->second.close_when_posted) {
                        close_notification(*posted);
                    }
                } else {
                    // Forgotten while the post was under way.
                    forget_notification(*posted);
                }
            }
            done(id);
        });
}

// The numbers a page named: {"notifications": [{"id": n}, …]} or a plain list of numbers.
std::optional<std::vector<std::uint64_t>> named_ids(const Json& args) {
    const auto list = args.is_object() ? args.find("notifications") : args.end();
    if (list == args.end() || !list->is_array()) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> ids;
    for (const Json& item : *list) {
        const Json& id = item.is_object() && item.contains("id") ? item.at("id") : item;
        if (id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0)) {
            ids.push_back(id.get<std::uint64_t>());
        }
    }
    return ids;
}

// Takes down the named notifications of the caller's page, or all of them when none are named.
void remove_active(State& state, const Json& args, const std::string& webview) {
    const auto ids = named_ids(args);
    for (auto& [id, shown] : state.shown) {
        if (shown.webview != webview || (ids && std::ranges::find(*ids, id) == ids->end())) {
            continue;
        }
        if (shown.server_id == 0) {
            shown.close_when_posted = true;
        } else {
            close_notification(shown.server_id);
        }
    }
}

Json active_of(const State& state, const std::string& webview) {
    Json active = Json::array();
    for (const auto& [id, shown] : state.shown) {
        if (shown.webview != webview || shown.server_id == 0) {
            continue;
        }
        Json entry{{"id", id}, {"title", shown.title}, {"body", shown.body}};
        if (!shown.tag.empty()) {
            entry["tag"] = shown.tag;
        }
        active.push_back(std::move(entry));
    }
    return active;
}

// Posts a batch in order and answers the numbers once every post completed, or the first
// failure.
void post_batch(const std::shared_ptr<State>& state, const Json& args, const std::string& webview,
                const std::shared_ptr<shell::CallerPage>& caller, shell::Responder responder) {
    auto requests = read_batch(args);
    if (!requests) {
        responder.error(std::move(requests.error()));
        return;
    }
    struct Batch {
        shell::Responder responder;
        std::vector<std::optional<std::uint64_t>> ids;
        std::size_t left = 0;
        std::optional<std::string> failure{};
    };
    auto batch = std::make_shared<Batch>(Batch{.responder = std::move(responder), .ids = {}, .left = requests->size()});
    batch->ids.resize(requests->size());
    if (batch->left == 0) {
        batch->responder.json(Json::array());
        return;
    }
    for (std::size_t index = 0; index < requests->size(); ++index) {
        auto& request = (*requests)[index];
        post_for_page(state, std::move(request), webview, caller, [batch, index](base::Result<std::uint64_t>&& posted) {
            if (posted) {
                batch->ids[index] = *posted;
            } else if (!batch->failure) {
                batch->failure = posted.error();
            }
            if (--batch->left > 0) {
                return;
            }
            if (batch->failure) {
                batch->responder.error(*batch->failure);
                return;
            }
            Json ids = Json::array();
            for (const auto& id : batch->ids) {
                ids.push_back(*id);
            }
            batch->responder.json(ids);
        });
    }
}

}  // namespace

std::string not_supported_on_this_platform(std::string_view command) {
    return fmt::format("{} is not supported on this platform", command);
}

NotificationPlugin::NotificationPlugin(NotificationPluginOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

NotificationPlugin::~NotificationPlugin() = default;

std::string NotificationPlugin::name() const {
    return std::string(kNotificationPluginName);
}

base::Status NotificationPlugin::initialize(const nlohmann::json&) {
    return {};
}

std::optional<std::string> NotificationPlugin::page_script() const {
    return std::string(notification_page_script());
}

shell::ScriptFrames NotificationPlugin::page_script_frames() const {
    return shell::ScriptFrames::main_frame_only;
}

bool NotificationPlugin::handle(shell::Call& call, std::shared_ptr<shell::CallerPage> caller) {
    if (!call.name.starts_with(kCallPrefix)) {
        return false;
    }
    const std::string_view command = std::string_view(call.name).substr(kCallPrefix.size());
    shell::Responder& responder = call.responder;
    const std::string& webview = call.webview_label;

    if (command == "notify" || command == "show") {
        // "show" shows a notification built by the page, which on this desktop is posting it.
        auto request = read_request(call.payload);
        if (!request) {
            responder.error(std::move(request.error()));
            return true;
        }
        post_for_page(state_, std::move(*request), webview, caller,
                      [responder = std::move(responder)](base::Result<std::uint64_t>&& posted) mutable {
                          if (!posted) {
                              responder.error(std::move(posted.error()));
                              return;
                          }
                          responder.json(*posted);
                      });
    } else if (command == "batch") {
        post_batch(state_, call.payload, webview, caller, std::move(responder));
    } else if (command == "is_permission_granted") {
        responder.json(true);
    } else if (command == "request_permission" || command == "permission_state") {
        responder.json("granted");
    } else if (command == "check_permissions") {
        // The one permission this plug-in knows, under the name of what it allows: to display.
        responder.json(Json{{"display", "granted"}});
    } else if (command == "get_active") {
        responder.json(active_of(*state_, webview));
    } else if (command == "remove_active") {
        remove_active(*state_, call.payload, webview);
        responder.json(nullptr);
    } else if (command == "cancel") {
        // Cancels scheduled notifications: none ever is on this desktop.
        responder.json(nullptr);
    } else if (command == "get_pending") {
        responder.json(Json::array());
    } else if (command == "create_channel" || command == "delete_channel" || command == "list_channels" ||
               command == "register_action_types" || command == "register_listener" ||
               command == "remove_listener") {
        responder.error(not_supported_on_this_platform(command));
    } else {
        return false;
    }
    return true;
}

}  // namespace desktop
