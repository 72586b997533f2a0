#pragma once
// The desktop's clipboard, plain text only: what the page copies, and what it pastes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace clipboard::platform {

// Puts `text` on the clipboard as plain text in place of whatever it held. Fails with "the
// clipboard refused the text"; the clipboard has been emptied by then and stays empty. Main
// thread.
base::Status write_text(std::string_view text);

// Asks the clipboard for its plain text and gives it to `done` on the main thread once the
// clipboard's owner (possibly another program) answered: none when it holds no text. Never
// calls `done` within the call and never waits in a loop of its own, so the program keeps
// serving other work meanwhile. Main thread.
void read_text(std::move_only_function<void(std::optional<std::string>)> done);

}  // namespace clipboard::platform

namespace clipboard {

// The clipboard's plain text as the page reads it: the empty text when it holds none.
inline void read_text(std::move_only_function<void(std::string)> done) {
    platform::read_text([done = std::move(done)](std::optional<std::string> text) mutable {
        done(std::move(text).value_or(std::string()));
    });
}

}  // namespace clipboard
