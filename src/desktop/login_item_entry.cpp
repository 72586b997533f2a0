/*
 * Builds the text of an autostart entry and reads values back out of such text, without touching a
 * file. Writing quotes the executable path for the command line first and applies the key-file
 * escapes on top; reading peels the layers off in reverse, key-file escapes, then "%%", then
 * quotes. The two directions must change together, because the login item compares the path read
 * back with the running one.
 */
#include "desktop/login_item_entry.h"

namespace login_item {
namespace {

constexpr std::string_view kGroup = "Desktop Entry";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A carriage return is taken off the end only, which lets files with CRLF line ends parse. The
// result is a view into the caller's text.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The key-file layer: a value may not hold a line break, so these few characters are escaped.
std::string escape_key_file(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (const char c : value) {
        switch (c) {
            // Backslashes added by the quoting layer are doubled here too, so one literal
            // backslash in a path ends up as four in the file.
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Read as the desktop's own reader does: an unknown escape stays as it stands and a lone
// backslash at the end is dropped.
std::string unescape_key_file(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) {
            break;
        }
        switch (value[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            // escape_key_file does not write this one, but a key file can use it to keep a leading
            // space that trim_blanks would otherwise remove.
            case 's': out += ' '; break;
            default: out += '\\'; out += value[i];
        }
    }
    return out;
}

// Field codes are expanded on the whole line before it is split into arguments; only "%%"
// can stand in a program path, the others are left for the launcher.
std::string undo_percent(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        out += value[i];
        // Copies the first "%" and skips its twin: "50%%" gives "50%", "%%%" gives "%%", and "%u"
        // stays as it is.
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') {
            ++i;
        }
    }
    return out;
}

// Shared by both directions: exec_argument puts a backslash before these four characters, and
// first_word drops it before the same four.
bool escaped_in_double_quotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// The first word of a command line, read with the shell's quoting rules (which the launcher
// follows): quoted and unquoted pieces next to each other join into one word.
std::optional<std::string> first_word(std::string_view line) {
    std::size_t i = 0;
    // A line feed can occur here although the value was a single line, since unescape_key_file has
    // already turned "\n" into one.
    while (i < line.size() && (is_blank(line[i]) || line[i] == '\n')) {
        ++i;
    }
    std::string word;
    // Tells an empty word from no word: a pair of quotes with nothing inside gives an empty
    // string, a blank line gives nothing.
    bool started = false;
    while (i < line.size() && !is_blank(line[i]) && line[i] != '\n') {
        started = true;
        const char c = line[i++];
        if (c == '"') {
            for (;;) {
                if (i == line.size()) {
                    return std::nullopt;
                }
                const char q = line[i++];
                if (q == '"') {
                    break;
                }
                // Before any other character the backslash is kept as text: inside double quotes
                // a\$b reads as a$b, but a\b stays a\b.
                if (q == '\\' && i < line.size() && escaped_in_double_quotes(line[i])) {
                    word += line[i++];
                } else {
                    word += q;
                }
            }
        } else if (c == '\'') {
            // Nothing is escaped inside single quotes, so the next one always closes the piece: 'a
            // b'c reads as "a bc".
            const std::size_t close = line.find('\'', i);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            word.append(line.substr(i, close - i));
            i = close + 1;
        } else if (c == '\\') {
            if (i == line.size()) {
                return std::nullopt;
            }
            word += line[i++];
        } else {
            word += c;
        }
    }
    if (!started) {
        return std::nullopt;
    }
    return word;
}

// Only these exact spellings count. "True" is neither true nor false, so it does not switch an
// entry off.
bool is_true(std::string_view value) { return value == "true" || value == "1"; }
bool is_false(std::string_view value) { return value == "false" || value == "0"; }

}  // namespace

std::string exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (escaped_in_double_quotes(c)) {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    // Key-file escapes go on last because a reader removes them first. The path /opt/50%/a$b
    // becomes "/opt/50%%/a\$b" with its quotes, and then "/opt/50%%/a\\$b" in the file.
    return escape_key_file(quoted);
}

std::optional<std::string> exec_program(std::string_view raw_value) {
    return first_word(undo_percent(unescape_key_file(raw_value)));
}

// The returned view points into `text`, which must outlive it.
std::optional<std::string_view> entry_value(std::string_view text, std::string_view key) {
    std::optional<std::string_view> value;
    bool in_group = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim_blanks(text.substr(0, end));
        // A last line without a line feed is taken whole, and the emptied text then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Each header sets or clears the flag, so keys under another group are skipped. The
            // length test comes first, so that size() - 2 cannot wrap round for a lone "[".
            in_group = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == kGroup;
            continue;
        }
        // Only the first "=" separates key and value: "Exec=env A=1 app" has the value "env A=1
        // app".
        const std::size_t equals = line.find('=');
        if (!in_group || equals == std::string_view::npos) {
            continue;
        }
        if (trim_blanks(line.substr(0, equals)) == key) {
            value = trim_blanks(line.substr(equals + 1));
        }
    }
    return value;
}

bool entry_disabled(std::string_view text) {
    const auto hidden = entry_value(text, "Hidden");
    const auto enabled = entry_value(text, "X-GNOME-Autostart-enabled");
    // Either key is enough to switch the entry off, and a missing key counts as not switched off.
    return (hidden && is_true(*hidden)) || (enabled && is_false(*enabled));
}

namespace platform {

// refresh compares this text byte for byte with the file, so a change to any line makes it rewrite
// entries that hold the older text.
std::string entry_contents(std::string_view executable) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.4\n";
    text += "Name=Kestrova\n";
    text += "Comment=Start Kestrova in the background when you log in\n";
    // The option stands outside the quotes so that it reaches the program as an argument of its
    // own, where launched_hidden looks for it.
    text += "Exec=" + exec_argument(executable) + " --hidden\n";
    text += "Icon=kestrova\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::optional<std::string> entry_executable(std::string_view text) {
    const auto exec = entry_value(text, "Exec");
    if (!exec) {
        return std::nullopt;
    }
    return exec_program(*exec);
}

}  // namespace platform
}  // namespace login_item
