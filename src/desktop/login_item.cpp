/*
 * Turns the login item on and off by writing and deleting a desktop entry in the user's autostart
 * folder, and works out its state from the files alone. Paths and the running executable come from
 * the lookups in Host, while the entry's text is built and parsed by the functions of
 * login_item_entry.h. Two labels are looked at, current and legacy, but writes go only to the
 * current one. No state is kept between calls, so each one looks at the disk again.
 */
#include "desktop/login_item.h"

#include <algorithm>
#include <system_error>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/text.h"
#include "desktop/login_item_entry.h"

namespace login_item {
namespace {

namespace fs = std::filesystem;

// An entry is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kEntryReadLimit = std::size_t{1} << 20;

std::optional<fs::path> absolute_variable(const EnvLookup& env, const char* name) {
    const auto value = env(name);
    if (!value || value->empty() || !base::text::is_valid_utf8(*value)) {
        return std::nullopt;
    }
    fs::path path(*value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

// Metadata readable, symbolic links followed.
bool file_exists(const fs::path& path) {
    // With an error_code the check does not throw. A dangling link, or a path whose status cannot
    // be read, counts as absent.
    std::error_code error;
    return fs::exists(path, error);
}

bool entry_is_on(const fs::path& path) {
    // This check has to come first: a failed read below counts as on, so without it a missing file
    // would too.
    if (!file_exists(path)) {
        return false;
    }
    // An entry that cannot be read still exists, and the session may still run it.
    const auto text = base::read_file(path, kEntryReadLimit);
    return !text || !entry_disabled(*text);
}

base::Status remove_if_present(const fs::path& path) {
    // A missing file is a success, so switching off twice, or without a legacy entry, gives no
    // error.
    if (!file_exists(path)) {
        return {};
    }
    std::error_code error;
    fs::remove(path, error);
    if (error) {
        return base::fail("could not remove login item: " + base::os_error_text(error.value()));
    }
    return {};
}

base::Status write_entry(const fs::path& path, std::string_view executable) {
    const auto written = base::try_write_file_atomic(path, platform::entry_contents(executable));
    if (!written) {
        return base::fail("could not write login item: " + base::os_error_text(written.error().error_number));
    }
    return {};
}

struct EntryPaths {
    fs::path current;
    fs::path legacy;
};

// Resolves both paths before set or refresh changes a file, so an unusable HOME stops the whole
// operation and not half of it.
base::Result<EntryPaths> entry_paths(const Host& host) {
    auto current = platform::entry_path_for(host.env, host.current_label);
    if (!current) {
        return base::fail(current.error());
    }
    auto legacy = platform::entry_path_for(host.env, host.legacy_label);
    if (!legacy) {
        return base::fail(legacy.error());
    }
    return EntryPaths{std::move(*current), std::move(*legacy)};
}

// set writes this form and refresh compares against it. Both need the same conversion, or refresh
// could take its own entry for another copy's.
std::string as_text(const fs::path& path) { return base::text::from_utf8_lossy(path.native()); }

}  // namespace

bool launched_hidden(std::span<const std::string> arguments) {
    return std::ranges::find(arguments, std::string_view("--hidden")) != arguments.end();
}

bool runs_from_install_tree(const fs::path& executable) {
    // For example "/opt/app/bin/tool" passes when "/opt/app/Resources" is a folder, while
    // "/home/me/build/tool" fails on the folder name alone.
    const fs::path folder = executable.parent_path();
    if (folder.filename() != "bin") {
        return false;
    }
    std::error_code error;
    return fs::is_directory(folder.parent_path() / "Resources", error);
}

namespace platform {

base::Result<fs::path> entry_path_for(const EnvLookup& env, std::string_view label) {
    const std::string file_name = std::string(label) + ".desktop";
    if (const auto config = absolute_variable(env, "XDG_CONFIG_HOME")) {
        return *config / "autostart" / file_name;
    }
    if (const auto home = absolute_variable(env, "HOME")) {
        return *home / ".config" / "autostart" / file_name;
    }
    return base::fail("HOME is not set");
}

base::Result<bool> get(const Host& host) {
    auto current = entry_path_for(host.env, host.current_label);
    if (!current) {
        return base::fail(current.error());
    }
    if (entry_is_on(*current)) {
        return true;
    }
    auto legacy = entry_path_for(host.env, host.legacy_label);
    if (!legacy) {
        return base::fail(legacy.error());
    }
    // A switched-off current entry does not settle the answer: a legacy entry that is still on
    // makes the item count as on.
    return entry_is_on(*legacy);
}

base::Result<bool> set(const Host& host, bool enabled) {
    const auto paths = entry_paths(host);
    if (!paths) {
        return base::fail(paths.error());
    }
    // Both files must go, because get answers true for either. The executable is not looked up
    // here, so switching off works even when its path is unknown.
    if (!enabled) {
        if (auto removed = remove_if_present(paths->current); !removed) {
            return base::fail(removed.error());
        }
        if (auto removed = remove_if_present(paths->legacy); !removed) {
            return base::fail(removed.error());
        }
        return false;
    }
    const auto executable = host.executable();
    if (!executable) {
        return base::fail("could not resolve the app path: " + executable.error());
    }
    std::error_code error;
    fs::create_directories(paths->current.parent_path(), error);
    if (error) {
        return base::fail("could not create LaunchAgents: " + base::os_error_text(error.value()));
    }
    // Written before the legacy entry is removed, so a failed write leaves the old login item in
    // place.
    if (auto written = write_entry(paths->current, as_text(*executable)); !written) {
        return base::fail(written.error());
    }
    (void)remove_if_present(paths->legacy);  // a stale legacy entry only launches a second, forwarded copy
    return true;
}

void refresh(const Host& host) {
    const auto executable = host.executable();
    if (!executable || !runs_from_install_tree(*executable)) {
        return;
    }
    const std::string running = as_text(*executable);
    const auto paths = entry_paths(host);
    if (!paths) {
        return;
    }
    // With no file under the current label the legacy one is read instead; when neither exists,
    // the read fails and nothing is created.
    const bool legacy_in_use = !file_exists(paths->current);
    const auto text = base::read_file(legacy_in_use ? paths->legacy : paths->current, kEntryReadLimit);
    if (!text) {
        return;  // the item is off
    }
    // Rewriting a switched-off entry would quietly undo the user's choice in the desktop's settings.
    if (entry_disabled(*text)) {
        return;
    }
    const auto recorded = platform::entry_executable(*text);
    // With "/opt/a/bin/app" recorded and "/opt/b/bin/app" running, the entry stays if the first
    // file still exists and is rewritten if it is gone. An entry whose Exec cannot be read is
    // rewritten too.
    if (recorded && *recorded != running && file_exists(fs::path(*recorded))) {
        return;  // another installed copy owns the item
    }
    // The whole text is compared, not just the path, so an entry with other outdated lines is
    // renewed as well. A legacy entry never stops here, since it still has to move to the current
    // label.
    if (!legacy_in_use && *text == platform::entry_contents(running)) {
        return;
    }
    if (!write_entry(paths->current, running)) {
        return;
    }
    (void)remove_if_present(paths->legacy);
}

}  // namespace platform
}  // namespace login_item
