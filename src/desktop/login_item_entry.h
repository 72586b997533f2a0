#pragma once
// The login item's autostart entry as text: writing it for an executable, and reading back the
// executable an entry runs. Desktop entries escape twice: the key file's own escapes (\\, \n,
// \t, \r, \s) wrap the Exec line's shell-like quoting, and "%" starts a field code, so a literal
// one is "%%". A path holding any of these characters must survive both layers unchanged, or an
// installed copy would be re-registered at every start and a moved one could never be found.

#include <optional>
#include <string>
#include <string_view>

namespace login_item {

// One Exec argument as it stands in the file: always double-quoted, with '"', '`', '$' and '\'
// escaped inside the quotes, '%' doubled, then the key-file escapes applied on top.
std::string exec_argument(std::string_view argument);

// The first argument of a raw Exec value (as it stands in the file): key-file escapes undone,
// "%%" read as "%", then double quotes, single quotes and backslashes read the way the desktop's
// launcher reads them. Nothing when the value holds no word or an unterminated quote.
std::optional<std::string> exec_program(std::string_view raw_value);

// The raw value of `key` in the "[Desktop Entry]" group; spaces around "=" are ignored and
// localised keys ("Exec[de]") are other keys. A repeated key or group counts with its last
// value, as the desktop's own reader takes it. Nothing when the key is absent.
std::optional<std::string_view> entry_value(std::string_view text, std::string_view key);

// True when the desktop's own settings switched the entry off ("Hidden" true, or GNOME's
// "X-GNOME-Autostart-enabled" false): the session then skips it though the file exists.
bool entry_disabled(std::string_view text);

namespace platform {

// The entry that starts `executable` with "--hidden" at login, ending with a line feed.
std::string entry_contents(std::string_view executable);

// The executable an entry runs: the first argument of its Exec key. Nothing when the entry has
// no Exec key or its value cannot be read.
std::optional<std::string> entry_executable(std::string_view text);

}  // namespace platform
}  // namespace login_item
