/*
 * Makes the final text of the page scripts from the templates built into the program. Each call
 * copies its template into a fresh string; the signals and the picker then have their placeholders
 * replaced one name after another, while the helper is returned as it stands. No state is kept, so
 * the same arguments give the same script.
 */
#include "browser/page_scripts.h"

#include <cstdint>
#include <span>

#include "browser/page_script_templates.h"
#include "browser/page_signal.h"

namespace browser {
namespace {

constexpr std::string_view kHostPlaceholder = "__HOST__";
constexpr std::string_view kHandlerPlaceholder = "__HANDLER__";
constexpr std::string_view kKeysPlaceholder = "__KEYS__";

std::string text_of(std::span<const std::uint8_t> bytes) {
    // The size is passed along, so the bytes need no terminating zero.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every occurrence, scanning past each replacement so a value that contains the placeholder
// is never filled again.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // With a three-character value put in at 10, the search goes on from 13.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

std::string page_helper_script() { return text_of(page_helper_template()); }

std::string page_signals_script(std::string_view host, std::string_view handler, std::string_view keys_json) {
    std::string script = text_of(page_signals_template());
    // Each pass scans the whole script again, earlier values included, so a value must not contain
    // a placeholder that is filled after it.
    replace_all(script, kHostPlaceholder, host);
    replace_all(script, kHandlerPlaceholder, handler);
    replace_all(script, kKeysPlaceholder, keys_json.empty() ? std::string_view("[]") : keys_json);
    replace_all(script, "__IMAGE_LIMIT__", std::to_string(kMenuImageLimit));
    replace_all(script, "__SELECTION_LIMIT__", std::to_string(kMenuSelectionLimit));
    return script;
}

// Both arguments go in verbatim, without quoting or escaping, so they must already suit the place
// where the template has them.
std::string picker_script(std::string_view host, std::string_view handler) {
    std::string script = text_of(picker_template());
    replace_all(script, kHostPlaceholder, host);
    replace_all(script, kHandlerPlaceholder, handler);
    replace_all(script, "__HTML_LIMIT__", std::to_string(kPickHtmlLimit));
    replace_all(script, "__TEXT_LIMIT__", std::to_string(kPickTextLimit));
    return script;
}

}  // namespace browser
