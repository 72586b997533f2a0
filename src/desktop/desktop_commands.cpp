/*
 * Builds the table of desktop commands the page can call, each row tying a command name and its
 * typed arguments to a handler. Quick handlers return their result directly; the others return an
 * answer that is completed later through a callback or by work queued in order on a file. Handlers
 * outlive the function that builds them, so they hold their services by shared pointer or by copy,
 * and deferred work copies what it needs from the call scope. Groups whose store or folder is
 * missing add no rows.
 */
#include "desktop/desktop_commands.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "base/json_decode.h"
#include "desktop/avatar_overlay.h"
#include "desktop/avatars.h"
#include "desktop/clipboard.h"
#include "desktop/cloud_credential.h"
#include "desktop/login_item.h"
#include "desktop/native_glass_system.h"
#include "desktop/os_permissions.h"
#include "desktop/terminal.h"
#include "desktop/window_capture.h"
#include "desktop/workspace_picker.h"
#include "shell/file_order_answer.h"

namespace shell::commands {

// The credential as an argument. A value of the wrong type is named by its kind alone: the
// usual message quotes the value, and a credential sent as a number must not come back in one.
template <>
base::Result<cloud_credential::SecretText> decode_value<cloud_credential::SecretText>(const nlohmann::json& value) {
    if (value.is_string()) {
        return cloud_credential::SecretText(value.get<std::string>());
    }
    // The float test must precede the general number test, which is true for floats as well: 1.5
    // is named "floating point" and 7 "integer". What is left at the end is an object.
    const auto kind = value.is_null() ? "null"
                      : value.is_boolean() ? "boolean"
                      : value.is_number_float() ? "floating point"
                      : value.is_number() ? "integer"
                      : value.is_array() ? "sequence"
                                         : "map";
    return base::fail(base::json::invalid_type(kind, "a string"));
}

}  // namespace shell::commands

namespace desktop {
namespace {

using namespace shell::commands;
using terminal::Terminals;

// Each handler holds its own shared pointer, so the sessions live as long as any of these rows.
// The pointer is used without a check and must not be null.
std::vector<CommandRow> terminal_rows(const std::shared_ptr<Terminals>& sessions) {
    std::vector<CommandRow> rows;
    // The argument descriptions stand in the order of the handler's parameters after the scope.
    // Only "cwd" may be left out; "cols" and "rows" are 16-bit, so 65535 is the largest size that
    // fits.
    rows.push_back(row(
        "terminal_open", RunMode::main,
        [sessions](const CallScope& scope, std::string id, std::optional<std::string> cwd, std::uint16_t cols,
                   std::uint16_t rows_) {
            return terminal::terminal_open(scope.events, *sessions, id, std::move(cwd), cols, rows_);
        },
        arg<std::string>("id"), optional_arg<std::string>("cwd"), arg<std::uint16_t>("cols"),
        arg<std::uint16_t>("rows")));
    // Only opening takes the call's events; writing, resizing and closing find the session by its
    // id alone.
    rows.push_back(row(
        "terminal_write", RunMode::main,
        [sessions](const CallScope&, std::string id, std::string data) {
            return terminal::terminal_write(*sessions, id, data);
        },
        arg<std::string>("id"), arg<std::string>("data")));
    rows.push_back(row(
        "terminal_resize", RunMode::main,
        [sessions](const CallScope&, std::string id, std::uint16_t cols, std::uint16_t rows_) {
            return terminal::terminal_resize(*sessions, id, cols, rows_);
        },
        arg<std::string>("id"), arg<std::uint16_t>("cols"), arg<std::uint16_t>("rows")));
    rows.push_back(row(
        "terminal_close", RunMode::main,
        [sessions](const CallScope&, std::string id) { return terminal::terminal_close(*sessions, id); },
        arg<std::string>("id")));
    return rows;
}

// One probe serves all three handlers, two of them on the task pool and one on the main thread, so
// it must bear use from both. It must not be null.
std::vector<CommandRow> permission_rows(std::shared_ptr<os_permissions::OsPermissionProbe> probe) {
    std::vector<CommandRow> rows;
    rows.push_back(row("os_permissions_check", RunMode::task_pool,
                       [probe](const CallScope&) { return os_permissions::os_permissions_check(*probe); }));
    rows.push_back(row(
        "os_permission_request", RunMode::task_pool,
        [probe](const CallScope&, std::string id) { return os_permissions::os_permission_request(*probe, id); },
        arg<std::string>("id")));
    // Answered once the desktop has started opening the page, which the main loop does not wait for.
    rows.push_back(row(
        "os_permission_open_settings", RunMode::main,
        [probe](const CallScope&, std::string id) {
            // The id is moved into the returned closure because the handler has ended by the time
            // the closure runs.
            return AnswerLater{[probe, id = std::move(id)](shell::Responder responder) {
                // The responder goes into the callback, since the answer is known only there; a
                // failed opening reaches the page the same way as a successful one.
                os_permissions::os_permission_open_settings(
                    *probe, id, [responder = std::move(responder)](base::Status opened) mutable {
                        answer_with(responder, std::move(opened));
                    });
            }};
        },
        arg<std::string>("id")));
    return rows;
}

// No service is passed in: both handlers ask the platform directly, so the page sees the system's
// state and not a saved copy.
std::vector<CommandRow> login_item_rows() {
    std::vector<CommandRow> rows;
    rows.push_back(row("login_item_get", RunMode::main, [](const CallScope&) { return login_item::platform::get(); }));
    rows.push_back(row(
        "login_item_set", RunMode::main,
        [](const CallScope&, bool enabled) { return login_item::platform::set(enabled); }, arg<bool>("enabled")));
    return rows;
}

// The clipboard, the window's picture and the folder chooser: the desktop's own services.
std::vector<CommandRow> desktop_service_rows() {
    std::vector<CommandRow> rows;
    rows.push_back(row(
        "clipboard_write_text", RunMode::main,
        [](const CallScope&, std::string text) { return clipboard::platform::write_text(text); },
        arg<std::string>("text")));
    rows.push_back(row("clipboard_read_text", RunMode::main, [](const CallScope&) {
        // This is the wrapper that turns "no text" into the empty text, so the page gets a string
        // either way.
        return answer_when_done<std::string>(clipboard::read_text);
    }));
    rows.push_back(row("capture_main_window", RunMode::main, [](const CallScope& scope) {
        using Captured = base::Result<std::string>;
        // The app and pages are copied out of the scope because the scope is only a reference
        // handed to the handler, while the closure may run after it has returned.
        return answer_when_done<Captured>([app = scope.app, pages = scope.pages](std::move_only_function<void(Captured)> done) {
            // Without a window there is nothing to capture. The failure goes through `done`, as a
            // caller waiting for the answer would otherwise get none.
            if (app == nullptr) {
                done(base::fail("the main window is not open"));
                return;
            }
            window_capture::capture_main_window(*app, pages, std::move(done));
        });
    }));
    // One chooser for every window's pages: a call while it is open waits for its answer.
    rows.push_back(row(
        "pick_workspace_directory", RunMode::main,
        [picker = std::make_shared<WorkspacePicker>()](const CallScope& scope,
                                                       std::optional<std::string> initial_path) {
            // The closure shares the one picker made with the row, which keeps it alive while a
            // chooser is open.
            return answer_when_done<PickedFolder>(
                [picker, app = scope.app, initial_path = std::move(initial_path)](PickDone done) {
                    picker->pick(app, initial_path, std::move(done));
                });
        },
        optional_arg<std::string>("initialPath")));
    return rows;
}

// Quick on the main thread: each starts the keyring's call and answers when it completes.
std::vector<CommandRow> cloud_credential_rows(const std::shared_ptr<cloud_credential::SecretStore>& store,
                                              const std::string& identifier) {
    using cloud_credential::SecretText;
    using Done = std::move_only_function<void(base::Status)>;
    std::vector<CommandRow> rows;
    // With no store the three commands do not exist at all, instead of existing and failing on
    // each call. The handlers can therefore use the store without a check.
    if (!store) {
        return rows;
    }
    rows.push_back(row("cloud_credential_get", RunMode::main, [store, identifier](const CallScope&) {
        // Null when none is stored.
        using Answer = base::Result<std::optional<std::string>>;
        // The store and identifier are copied again here: the handler must keep its own for the
        // next call, while this closure serves a single one.
        return answer_when_done<Answer>([store, identifier](std::move_only_function<void(Answer)> done) {
            cloud_credential::cloud_credential_get(*store, identifier, std::move(done));
        });
    }));
    rows.push_back(row(
        "cloud_credential_set", RunMode::main,
        [store, identifier](const CallScope&, SecretText value) {
            // By now the argument is known to be a string, but its format is checked only in
            // cloud_credential_set. The closure is mutable so that the secret can be moved on
            // instead of staying behind in it.
            return answer_when_done<base::Status>([store, identifier, value = std::move(value)](Done done) mutable {
                cloud_credential::cloud_credential_set(*store, identifier, std::move(value), std::move(done));
            });
        },
        arg<SecretText>("value")));
    rows.push_back(row("cloud_credential_delete", RunMode::main, [store, identifier](const CallScope&) {
        return answer_when_done<base::Status>([store, identifier](Done done) {
            cloud_credential::cloud_credential_delete(*store, identifier, std::move(done));
        });
    }));
    return rows;
}

// The selection file is read and written off the main thread, in the order of the calls; the
// overlay window is shown and hidden on the main thread once the flag is stored.
std::vector<CommandRow> avatar_rows(const std::filesystem::path& root, const std::function<void()>& show_main_window) {
    using desktop::OverlayContext;
    std::vector<CommandRow> rows;
    // An empty root would turn "selected.json" into a path relative to the working directory, so
    // no avatar command is offered without one.
    if (root.empty()) {
        return rows;
    }
    // The root is fixed when the rows are built, but the app and events belong to a call, so the
    // context is made anew for each one.
    const auto context = [root](const CallScope& scope) {
        return OverlayContext{.app = scope.app, .avatars_root = root, .events = scope.events};
    };
    // Needs no place in the file order because the catalogue comes from the avatar folders alone
    // and does not read the saved choice.
    rows.push_back(row("list_avatars", RunMode::main,
                       [root](const CallScope&) { return desktop::to_json(desktop::list_avatars(root)); }));
    // Ordered on the same path as set_selected_avatar below, so a get sent after a set answers
    // with the new choice. Reading and encoding a large sprite also happens in that queued work.
    rows.push_back(row("get_selected_avatar", RunMode::main, [root](const CallScope&) {
        return answer_in_file_order(desktop::selection_file(root),
                                    [root] { return desktop::to_json(desktop::get_selected_avatar(root)); });
    }));
    rows.push_back(row(
        "set_selected_avatar", RunMode::main,
        [root](const CallScope& scope, std::string id) {
            // The check, the read of the old preference and the write run as one piece of queued
            // work, so another call queued on this file cannot come between them and lose the
            // enabled flag. The closure holds the events itself because the call's scope may be
            // gone by then.
            return answer_in_file_order(desktop::selection_file(root),
                                        [root, id = std::move(id), events = scope.events] {
                                            return desktop::set_selected_avatar(root, id, events.get());
                                        });
        },
        arg<std::string>("id")));
    rows.push_back(row(
        "set_avatar_enabled", RunMode::main,
        [context](const CallScope& scope, bool enabled) {
            // The context is built in the capture list, while the scope is still valid, and then
            // moved on to the overlay code.
            return answer_when_done<base::Status>([overlay = context(scope), enabled](auto done) mutable {
                desktop::set_avatar_enabled(std::move(overlay), enabled, std::move(done));
            });
        },
        arg<bool>("enabled")));
    rows.push_back(row(
        "handle_avatar_overlay_action", RunMode::main,
        [context, show_main_window](const CallScope& scope, std::string action) {
            // The action text is passed on unchecked; which actions exist is decided by the
            // overlay code. The function that shows the main window travels along as a copy,
            // because an action may need it.
            return answer_when_done<base::Status>(
                [overlay = context(scope), action = std::move(action), show_main_window](auto done) mutable {
                    desktop::handle_avatar_overlay_action(std::move(overlay), action, show_main_window,
                                                                 std::move(done));
                });
        },
        arg<std::string>("action")));
    return rows;
}

// The main window's material: its status, the saved on/off choice, and the appearance the page
// asks for while the material is in use (for the window the call came from).
std::vector<CommandRow> native_glass_rows(const std::filesystem::path& home) {
    std::vector<CommandRow> rows;
    // The setting's path is derived from this folder, so without one the whole group is left out.
    if (home.empty()) {
        return rows;
    }
    // The setting file is read and written off the main thread, in the order of the calls; what
    // only the main thread can tell of this run is taken there first.
    rows.push_back(row("native_glass_settings_get", RunMode::main, [home](const CallScope&) {
        // The capture list is evaluated at once on the main thread and the body later in the
        // queue. Moving run_glass into the body would move it to the other thread.
        return answer_in_file_order(native_glass::settings_path(home), [home, run = native_glass::run_glass(home)] {
            return native_glass::status(run, home);
        });
    }));
    rows.push_back(row(
        "native_glass_settings_set", RunMode::main,
        [home](const CallScope&, bool enabled) {
            // Queued on the same path as the getter, so a status asked for after a change reflects
            // it. The state of this run is captured before the new choice is written.
            return answer_in_file_order(native_glass::settings_path(home),
                                        [home, run = native_glass::run_glass(home), enabled] {
                                            return native_glass::native_glass_settings_set(home, run, enabled);
                                        });
        },
        arg<bool>("enabled")));
    rows.push_back(row(
        "set_native_glass_theme", RunMode::main,
        [home](const CallScope& scope, std::optional<std::string> theme) -> base::Status {
            // With no app there is no window to adjust, which counts as success: the page may ask
            // at any time and need not handle an error.
            if (scope.app == nullptr) {
                return {};
            }
            // The mode is looked up anew on each call rather than kept from when the rows were
            // built. The label limits the change to the calling window.
            return native_glass::set_native_glass_theme(*scope.app, native_glass::mode(home), scope.window_label,
                                                        theme);
        },
        optional_arg<std::string>("theme")));
    return rows;
}

}  // namespace

// With every service present this gives 24 rows: 4 terminal, 3 permission, 2 login item, 4 desktop
// service, 3 credential, 5 avatar and 3 glass. Without a secret store, avatars folder and data
// home, 13 remain. The terminals and the probe are required; `services` itself ends with this
// call, so nothing in a row may refer to it.
std::vector<CommandRow> desktop_command_rows(DesktopCommandServices services) {
    std::vector<CommandRow> rows = terminal_rows(services.terminals);
    // Takes each group by value and moves its rows over, so the handlers are not copied. A group
    // that came back empty adds nothing.
    const auto append = [&rows](std::vector<CommandRow> more) { std::ranges::move(more, std::back_inserter(rows)); };
    append(permission_rows(std::move(services.permission_probe)));
    append(login_item_rows());
    append(desktop_service_rows());
    append(cloud_credential_rows(services.secret_store, services.identifier));
    append(avatar_rows(services.avatars_root, services.show_main_window));
    append(native_glass_rows(services.data_home));
    return rows;
}

}  // namespace desktop
