#include "browser/store_rows.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "browser/bookmarks.h"
#include "browser/store.h"
#include "shell/file_order_answer.h"

namespace browser_profile {

using namespace shell::commands;

namespace {

// Text, or null for none, as the page reads the answer.
base::Result<nlohmann::ordered_json> text_or_null(base::Result<std::optional<std::string>> text) {
    if (!text) {
        return base::fail(std::move(text.error()));
    }
    if (!text->has_value()) {
        return nlohmann::ordered_json(nullptr);
    }
    return nlohmann::ordered_json(std::move(**text));
}

using Pick = std::move_only_function<void(FileDialogs&, BookmarkDone)>;

// Shows a bookmark dialog; the call is answered once the user has chosen, and the main thread
// goes on serving other calls meanwhile.
AnswerLater answer_when_chosen(std::shared_ptr<FileDialogs> dialogs, Pick pick) {
    return AnswerLater{[dialogs = std::move(dialogs), pick = std::move(pick)](shell::Responder responder) mutable {
        BookmarkDone done = [responder = std::move(responder)](BookmarkAnswer answer) mutable {
            answer_with(responder, text_or_null(std::move(answer)));
        };
        if (!dialogs) {
            done(base::fail(std::string(kDialogFailedMessage)));
            return;
        }
        pick(*dialogs, std::move(done));
    }};
}

}  // namespace

std::vector<CommandRow> store_command_rows(std::filesystem::path app_data, std::shared_ptr<FileDialogs> dialogs) {
    std::vector<CommandRow> rows;
    // The entries are read and written off the main thread, each entry's calls in the order
    // they came: a read after a write sees it, and the answer of a write comes once it is on disk.
    rows.push_back(row(
        "browser_store_read", RunMode::main,
        [app_data](const CallScope&, std::string name) -> base::Result<AnswerLater> {
            auto file = store_path(app_data, name);
            if (!file) {
                return base::fail(std::move(file.error()));
            }
            return answer_in_file_order(*file, [file = *file] { return text_or_null(read_store_entry(file)); });
        },
        arg<std::string>("name")));
    rows.push_back(row(
        "browser_store_write", RunMode::main,
        [app_data](const CallScope&, std::string name, std::string data) -> base::Result<AnswerLater> {
            auto file = store_write_path(app_data, name, data.size());
            if (!file) {
                return base::fail(std::move(file.error()));
            }
            return answer_in_file_order(
                *file, [file = *file, data = std::move(data)] { return write_store_entry(file, data); });
        },
        arg<std::string>("name"), arg<std::string>("data")));
    rows.push_back(row("browser_bookmarks_pick_import", RunMode::main, [dialogs](const CallScope&) {
        return answer_when_chosen(dialogs, [](FileDialogs& shown, BookmarkDone done) {
            browser_bookmarks_pick_import(shown, std::move(done));
        });
    }));
    rows.push_back(row(
        "browser_bookmarks_pick_export", RunMode::main,
        [dialogs](const CallScope&, std::string html) {
            return answer_when_chosen(dialogs, [html = std::move(html)](FileDialogs& shown, BookmarkDone done) mutable {
                browser_bookmarks_pick_export(shown, std::move(html), std::move(done));
            });
        },
        arg<std::string>("html")));
    return rows;
}

}  // namespace browser_profile
