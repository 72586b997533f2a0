/*
 * Checks how the start-at-login entry is written, read back, located, switched and repaired. The
 * text tests pass entries to entry_executable and to GLib, and the generated ones for awkward
 * paths also to the system's validator, so a quoting mistake cannot hide behind the same mistake
 * in the parser. The file tests build a private home and two installed trees in a temporary
 * folder. Their Host carries the fixture's variables and executable into get, set and refresh, so
 * a test arranges the fixture before it calls host(). The repair tests extend that fixture and
 * compare the entries before and after one refresh.
 */
#include "desktop/login_item.h"

#include <gtest/gtest.h>

// The desktop's own key-file and command-line parsers, as a second reader of the entries.
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fstream>

#include "base/os_error.h"
#include "desktop/login_item_entry.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using login_item::Host;
using login_item::platform::entry_contents;
using login_item::platform::entry_executable;
using support::environment;

using Variables = std::map<std::string, std::string>;

// The entry as GNOME's startup-applications switch leaves it when turned off.
std::string switched_off(std::string entry) {
    const std::string on = "X-GNOME-Autostart-enabled=true";
    // The entry must contain the "true" line: without it find gives npos and replace throws
    // std::out_of_range.
    return entry.replace(entry.find(on), on.size(), "X-GNOME-Autostart-enabled=false");
}

// Counts line breaks, so text that does not end in one has its last line left out.
std::size_t count_lines(std::string_view text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// What a GLib-based session runs for an entry: the key file's Exec string, field codes
// expanded ("%%" only, as no files are passed), split the shell's way.
std::vector<std::string> argv_as_glib_reads(const std::string& entry) {
    std::vector<std::string> result;
    GKeyFile* file = g_key_file_new();
    gchar* exec = nullptr;
    // If the text does not load, or has no Exec key, exec stays null and the result is an empty
    // vector, which the callers take as "no executable".
    if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
        exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    }
    if (exec != nullptr) {
        std::string expanded;
        for (const char* p = exec; *p != '\0'; ++p) {
            expanded += *p;
            // The first '%' is already added, so skipping the second turns "100%%/%%u" into
            // "100%/%u". A single '%' before another character stays as it is.
            if (p[0] == '%' && p[1] == '%') {
                ++p;
            }
        }
        gchar** argv = nullptr;
        // Removes the second layer, the quotes and their backslashes. It fails on an unterminated
        // quote and on blank text, and the result then stays empty.
        if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
            for (gchar** arg = argv; *arg != nullptr; ++arg) {
                result.emplace_back(*arg);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return result;
}

// ---------------------------------------------------------------------------------------------
// The entry's text

// What the system's desktop-entry validator says of `entry`: nothing when it accepts it.
std::string validator_complaints(const std::string& entry) {
    // Deleted when the function returns, so the file is there for as long as the validator runs.
    support::TempDir folder;
    const fs::path file = folder.path() / "kestrova.desktop";
    // The unnamed stream closes at the end of this statement, so the whole text is on disk before
    // the validator starts.
    std::ofstream(file, std::ios::binary) << entry;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // g_spawn_sync wants an array of non-const strings that ends in a null pointer, hence the
    // casts and the last element.
    gchar* argv[] = {const_cast<gchar*>("desktop-file-validate"), const_cast<gchar*>(file.c_str()), nullptr};
    // A validator that cannot be started comes back as a complaint, so the test fails and does not
    // pass unchecked. The output strings are read only after a successful start.
    if (g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error) ==
        FALSE) {
        std::string message = "desktop-file-validate could not run (scripts/install-deps installs it): ";
        message += error->message;
        g_error_free(error);
        return message;
    }
    // Both streams count, so a mere warning fails the test even when the exit status is zero.
    std::string said = std::string(out) + err;
    g_free(out);
    g_free(err);
    // Covers a non-zero exit or a signal with no output, which would otherwise look like
    // acceptance.
    if (said.empty() && !g_spawn_check_wait_status(status, nullptr)) {
        said = "desktop-file-validate failed without a word";
    }
    return said;
}

// Pins the text byte for byte. The path is quoted even when nothing in it needs quoting.
TEST(LoginItemEntry, RunsTheExecutableHiddenFromAnAutostartEntry) {
    EXPECT_EQ(entry_contents("/opt/kestrova/lib/kestrova/bin/kestrova"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.4\n"
              "Name=Kestrova\n"
              "Comment=Start Kestrova in the background when you log in\n"
              "Exec=\"/opt/kestrova/lib/kestrova/bin/kestrova\" --hidden\n"
              "Icon=kestrova\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

// The desktop-entry rules, not only what one reader tolerates: inside the quotes '"', '`', '$'
// and '\' take a backslash, '%' is doubled, and the key-file layer doubles every backslash.
TEST(LoginItemEntry, QuotesTheExecutableTheWayDesktopEntriesRequire) {
    // One '$' becomes \$ inside the quotes and then \\$ in the key file. One backslash becomes two
    // and then four. The '%' is only doubled, as it takes no backslash.
    EXPECT_EQ(login_item::exec_argument("/a b/$x`y\"z\\%"), R"("/a b/\\$x\\`y\\"z\\\\%%")");
    // A line break is escaped by the key-file layer alone, so it shows as a single backslash and
    // an n. The single quote needs nothing inside double quotes.
    EXPECT_EQ(login_item::exec_argument("/a'b\nc"), "\"/a'b\\nc\"");
}

// Each path goes through both layers of escaping and must come back unchanged from two separate
// parsers.
TEST(LoginItemEntry, HostilePathsSurviveBothEscapingLayers) {
    // The trailing backslashes would escape the closing quote if they were not doubled. The
    // literal \s and \n must not turn into a space and a line break, and %u, %f and $HOME must
    // stay plain text.
    const std::vector<std::string> paths = {
        "/opt/My Apps/kestrova",
        "/opt/\"quoted\"/kestrova",
        "/opt/it's/kestrova",
        "/opt/$HOME/${PATH}/kestrova",
        "/opt/`id`/$(id)/kestrova",
        "/opt/back\\slash/\\\\/kestrova\\",
        "/opt/100%/%u %f %%/kestrova%",
        "/opt/line\nbreak/tab\there/cr\rhere",
        "/opt/a&b<c>d;e|f*g?h#i~j(k)l[m]n=o/kestrova",
        "/opt/\\\"$`%\\s\\n/kestrova",
        "/opt/Késtrøva 🦅/kestrova",
        " /leading and trailing spaces ",
        "/opt/\\",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string entry = entry_contents(path);
        // Nine is the number of lines in the fixed text pinned above, each ending in a line break.
        EXPECT_EQ(count_lines(entry), 9u) << "a line break in the path must not split the entry";
        EXPECT_EQ(entry_executable(entry), path);
        EXPECT_EQ(argv_as_glib_reads(entry), (std::vector<std::string>{path, "--hidden"}));
        // The parsers may tolerate text that breaks the rules, so the validator has to accept it
        // as well.
        EXPECT_EQ(validator_complaints(entry), "") << entry;
    }
}

// Entries may have been edited or written elsewhere, so the reader has to cope with forms that
// entry_contents does not produce.
TEST(LoginItemEntry, ReadsTheExecutableOfEntriesWrittenByOtherTools) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> executable;
    };
    const std::vector<Case> cases = {
        {"unquoted", "[Desktop Entry]\nExec=/usr/bin/kestrova --hidden\n", "/usr/bin/kestrova"},
        {"spaces around the equals sign", "[Desktop Entry]\nExec = \"/a b/k\" --hidden\n", "/a b/k"},
        {"single quotes", "[Desktop Entry]\nExec='/a \"b\" $c/k'\n", "/a \"b\" $c/k"},
        {"pieces joined into one word", "[Desktop Entry]\nExec=/opt/\"My Apps\"/k\\\\ x --hidden\n", "/opt/My Apps/k x"},
        {"leading space escape", "[Desktop Entry]\nExec=\\s/k\n", "/k"},
        {"carriage returns", "[Desktop Entry]\r\nExec=/k --hidden\r\n", "/k"},
        {"last of two keys", "[Desktop Entry]\nExec=/first\nExec=/second\n", "/second"},
        {"repeated group", "[Desktop Entry]\nExec=/first\n[Other]\nExec=/other\n[Desktop Entry]\nExec=/second\n",
         "/second"},
        {"after comments and other keys", "# Exec=/comment\n[Desktop Entry]\nName=K\nTryExec=/try\nExec=/k\n", "/k"},
        {"localised key is another key", "[Desktop Entry]\nExec[de]=/de\nExec=/k\n", "/k"},
        {"other group only", "[Desktop Action x]\nExec=/action\n", std::nullopt},
        {"key before any group", "Exec=/k\n[Desktop Entry]\nName=K\n", std::nullopt},
        {"no exec key", "[Desktop Entry]\nName=K\n", std::nullopt},
        {"empty value", "[Desktop Entry]\nExec=\n", std::nullopt},
        {"blank value", "[Desktop Entry]\nExec=   \n", std::nullopt},
        {"unterminated double quote", "[Desktop Entry]\nExec=\"/k --hidden\n", std::nullopt},
        {"unterminated single quote", "[Desktop Entry]\nExec='/k\n", std::nullopt},
        {"unknown key-file escape kept", "[Desktop Entry]\nExec=\"/k\\q\"\n", "/k\\q"},
        {"lone backslash at the end dropped", "[Desktop Entry]\nExec=/k\\\n", "/k"},
        {"not an entry", "<?xml version=\"1.0\"?><plist/>", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry_executable(c.text), c.executable) << c.name;
        // GLib reads the same text, so the expected values are themselves checked against a second
        // parser. An empty result stands for no executable, and front() is not called on it.
        const auto glib = argv_as_glib_reads(c.text);
        EXPECT_EQ(glib.empty() ? std::nullopt : std::optional(glib.front()), c.executable) << c.name << " (GLib)";
    }
}

TEST(LoginItemEntry, TellsEntriesTheDesktopSwitchedOff) {
    // Either key can switch an entry off, Hidden by being true and the other by being false. The
    // digits 1 and 0 count as booleans, blanks around '=' do not matter, and a key in another
    // group has no effect.
    const std::vector<std::pair<std::string, bool>> cases = {
        {entry_contents("/k"), false},
        {"[Desktop Entry]\nExec=/k\nHidden=true\n", true},
        {"[Desktop Entry]\nExec=/k\nHidden = 1\n", true},
        {"[Desktop Entry]\nExec=/k\nHidden=false\n", false},
        {"[Desktop Entry]\nExec=/k\nX-GNOME-Autostart-enabled=false\n", true},
        {"[Desktop Entry]\nExec=/k\nX-GNOME-Autostart-enabled=0\n", true},
        {"[Desktop Entry]\nExec=/k\nX-GNOME-Autostart-enabled=true\n", false},
        {"[Desktop Entry]\nExec=/k\n[Other]\nHidden=true\n", false},
    };
    for (const auto& [text, disabled] : cases) {
        EXPECT_EQ(login_item::entry_disabled(text), disabled) << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Where the entry lives; how the process was launched

TEST(LoginItemPath, FollowsTheConfigHomeElseHome) {
    struct Case {
        const char* name;
        Variables variables;
        base::Result<fs::path> path;
    };
    const std::string file = std::string(login_item::current_label) + ".desktop";
    // XDG_CONFIG_HOME counts only when it is an absolute path, and HOME is then not needed. An
    // empty or relative value falls back to HOME. A HOME that is empty, relative or not UTF-8
    // gives the same error as a missing one.
    const std::vector<Case> cases = {
        {"config home", {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, fs::path("/cfg/autostart") / file},
        {"config home without HOME", {{"XDG_CONFIG_HOME", "/cfg"}}, fs::path("/cfg/autostart") / file},
        {"no config home", {{"HOME", "/home/u"}}, fs::path("/home/u/.config/autostart") / file},
        {"empty config home", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, fs::path("/home/u/.config/autostart") / file},
        {"relative config home", {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
         fs::path("/home/u/.config/autostart") / file},
        {"no HOME", {}, base::fail("HOME is not set")},
        {"empty HOME", {{"HOME", ""}}, base::fail("HOME is not set")},
        {"relative HOME", {{"HOME", "home/u"}}, base::fail("HOME is not set")},
        {"HOME not UTF-8", {{"HOME", "/home/\xff"}}, base::fail("HOME is not set")},
        {"relative config home, no HOME", {{"XDG_CONFIG_HOME", "cfg"}}, base::fail("HOME is not set")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(login_item::platform::entry_path_for(environment(c.variables), login_item::current_label), c.path)
            << c.name;
    }
}

TEST(LoginItemLaunch, HiddenWhenAnyArgumentIsExactlyTheFlag) {
    // The whole argument must match, case included, so "--hidden=1" and " --hidden" do not count.
    // An empty list is allowed and answers false.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"/opt/kestrova", "--hidden"}, true},
        {{"/opt/kestrova", "kestrova://open", "--hidden"}, true},
        {{"--hidden"}, true},  // the program path counts too
        {{"/opt/kestrova"}, false},
        {{}, false},
        {{"/opt/kestrova", "--hidden=1", "--Hidden", " --hidden", "-hidden", "hidden"}, false},
        {{"/opt/kestrova", "--hidden\xff"}, false},
    };
    for (const auto& [arguments, hidden] : cases) {
        EXPECT_EQ(login_item::launched_hidden(arguments), hidden) << ::testing::PrintToString(arguments);
    }
    // Without a list the function looks at the running process's own arguments, so starting the
    // tests with the flag would make this fail.
    EXPECT_FALSE(login_item::launched_hidden()) << "the test program was not started with the flag";
}

// ---------------------------------------------------------------------------------------------
// The two commands and the start-up repair, on a private home folder

class LoginItemFiles : public ::testing::Test {
public:  // the failure table arranges its cases through the fixture
    // Must stay the first member: the paths below are built from it while the fixture is being
    // constructed.
    support::TempDir temp;
    // Installed trees: the running copy's root is as awkward as a folder name can be.
    const fs::path running_root = temp / "Apps \"K$e`s\\t%%r&<o>'va\" 100%\nnew line";
    const fs::path other_root = temp / "Other Apps/Kestrova";
    const fs::path home = temp / "home";

    // Tests change this before they call host(), which builds the environment from it on every
    // call.
    Variables variables{{"HOME", home.string()}};
    // Three states: not set, another path, or a failure to find the path at all.
    std::optional<base::Result<fs::path>> executable;  // the running copy's when not set

    void SetUp() override {
        running_exe = install(running_root);
        other_exe = install(other_root);
    }

    // Lays out lib/kestrova with its bin and Resources folders, which is what sets an installed
    // copy apart from the bare build/kestrova used in the repair tests. Returns the path of the
    // program written.
    fs::path install(const fs::path& root) {
        fs::create_directories(root / "lib/kestrova/Resources");
        return temp.write(root / "lib/kestrova/bin/kestrova", "program");
    }

    Host host() {
        Host host;
        host.env = environment(variables);
        // Reads the fixture when it is called, not when the Host is made, so the Host must not
        // outlive the fixture.
        host.executable = [this]() -> base::Result<fs::path> {
            if (executable) {
                return *executable;
            }
            return running_exe;
        };
        return host;
    }

    // Follows HOME only. A test that sets XDG_CONFIG_HOME has to work out the entry's path itself.
    fs::path autostart() const { return home / ".config/autostart"; }
    fs::path current() const { return autostart() / (std::string(login_item::current_label) + ".desktop"); }
    fs::path legacy() const { return autostart() / (std::string(login_item::legacy_label) + ".desktop"); }

    // The path is made relative by its text alone, without touching the disk, so it also works for
    // files and folders that do not exist yet.
    void put(const fs::path& path, std::string_view text) { temp.write(path.lexically_relative(temp.path()), text); }
    std::string text_of(const fs::path& path) { return temp.read(path.lexically_relative(temp.path())); }

    fs::path running_exe;
    fs::path other_exe;
};

TEST_F(LoginItemFiles, GetAnswersWhetherAnEntryUnderEitherLabelIsOn) {
    struct Case {
        const char* name;
        std::optional<std::string> current;
        std::optional<std::string> legacy;
        bool on;
    };
    // A marker, not entry text: a case with this value gets a folder where the entry's file should
    // be, which cannot be read as a file.
    const std::string folder = "(a folder)";
    const std::string on = entry_contents("/opt/kestrova");
    const std::string off = switched_off(on);
    // One entry that is on is enough, so a legacy entry still counts when the current one is
    // switched off. An entry that cannot be read counts as on.
    const std::vector<Case> cases = {
        {"none", std::nullopt, std::nullopt, false},
        {"current", on, std::nullopt, true},
        {"legacy only", std::nullopt, on, true},
        {"both", on, on, true},
        {"current switched off", off, std::nullopt, false},
        {"current switched off, legacy on", off, on, true},
        {"unreadable entries still count", folder, std::nullopt, true},
    };
    for (const Case& c : cases) {
        // The cases share one home, so entries from the case before must go first.
        fs::remove_all(autostart());
        fs::create_directories(autostart());
        if (c.current == folder) {
            fs::create_directories(current());
        } else if (c.current) {
            put(current(), *c.current);
        }
        if (c.legacy) put(legacy(), *c.legacy);
        EXPECT_EQ(login_item::platform::get(host()), c.on) << c.name;
    }
}

// Starts with both files present, so this covers replacing an existing entry as well as removing
// the legacy one.
TEST_F(LoginItemFiles, EnablingWritesTheEntryForTheRunningCopyAndRetiresTheLegacyOne) {
    put(legacy(), entry_contents("/old/kestrova"));
    put(current(), "stale");

    // The answer is the new state, which get must then confirm.
    EXPECT_EQ(login_item::platform::set(host(), true), true);

    EXPECT_EQ(text_of(current()), entry_contents(running_exe.string()));
    EXPECT_FALSE(fs::exists(legacy()));
    // A leftover temporary file in the autostart folder would mean that the write was not finished
    // properly.
    EXPECT_FALSE(fs::exists(current().string() + ".tmp"));
    EXPECT_EQ(login_item::platform::get(host()), true);
}

TEST_F(LoginItemFiles, EnablingCreatesTheMissingFolders) {
    // Neither "fresh" nor anything below it exists, so several levels have to be created.
    variables["XDG_CONFIG_HOME"] = (temp / "fresh/config").string();

    EXPECT_EQ(login_item::platform::set(host(), true), true);

    const fs::path entry = temp / "fresh/config/autostart" / (std::string(login_item::current_label) + ".desktop");
    EXPECT_EQ(entry_executable(text_of(entry)), running_exe.string());
}

TEST_F(LoginItemFiles, DisablingRemovesBothEntriesAndSucceedsWhenThereAreNone) {
    // Only the first pair names its type. The others can be plain braces because the list's
    // element type is taken from that one.
    for (const auto& [with_current, with_legacy] : {std::pair{true, true}, {true, false}, {false, true}, {false, false}}) {
        if (with_current) put(current(), entry_contents("/k"));
        if (with_legacy) put(legacy(), entry_contents("/k"));

        // False is the success answer here, as set returns the resulting state. A failure would be
        // an error and not equal to false.
        EXPECT_EQ(login_item::platform::set(host(), false), false);

        EXPECT_FALSE(fs::exists(current()));
        EXPECT_FALSE(fs::exists(legacy()));
        EXPECT_EQ(login_item::platform::get(host()), false);
    }
}

// Compares whole messages, so both the wording in front and the system's error text are fixed.
TEST_F(LoginItemFiles, CommandsFailWithTheirMessages) {
    struct Case {
        const char* name;
        std::function<void(LoginItemFiles&)> arrange;
        bool enable;
        std::string message;
    };
    // Each case blocks one step with a real obstacle on disk. A file named .config cannot hold the
    // autostart folder, which gives ENOTDIR, and a folder at the entry's own path gives EISDIR.
    // The folders to be removed hold a file, so that removing them fails with ENOTEMPTY.
    const std::vector<Case> cases = {
        {"no HOME, enabling", [](LoginItemFiles& f) { f.variables.clear(); }, true, "HOME is not set"},
        {"no HOME, disabling", [](LoginItemFiles& f) { f.variables.clear(); }, false, "HOME is not set"},
        {"executable unknown",
         [](LoginItemFiles& f) { f.executable = base::fail(base::os_error_text(ENOENT)); }, true,
         "could not resolve the app path: " + base::os_error_text(ENOENT)},
        {"config folder is a file", [](LoginItemFiles& f) { f.put(f.home / ".config", "a file"); }, true,
         "could not create LaunchAgents: " + base::os_error_text(ENOTDIR)},
        {"entry path is a folder", [](LoginItemFiles& f) { fs::create_directories(f.current()); }, true,
         "could not write login item: " + base::os_error_text(EISDIR)},
        {"current entry is a folder with content", [](LoginItemFiles& f) { f.put(f.current() / "x", ""); },
         false, "could not remove login item: " + base::os_error_text(ENOTEMPTY)},
        {"legacy entry is a folder with content", [](LoginItemFiles& f) { f.put(f.legacy() / "x", ""); },
         false, "could not remove login item: " + base::os_error_text(ENOTEMPTY)},
    };
    for (const Case& c : cases) {
        // Clears what the case before left on disk, in the variables and in the executable, since
        // all cases run on one fixture.
        fs::remove_all(home);
        variables = {{"HOME", home.string()}};
        executable.reset();
        c.arrange(*this);

        // Without HOME not even the entry's path is known, so get must fail with the same message
        // as set.
        if (c.message == "HOME is not set") {
            EXPECT_EQ(login_item::platform::get(host()), base::Result<bool>(base::fail(c.message))) << c.name;
        }
        EXPECT_EQ(login_item::platform::set(host(), c.enable), base::Result<bool>(base::fail(c.message))) << c.name;
    }
}

// The same obstacle makes disabling fail in the table above. When enabling, the new entry is what
// counts, and a legacy entry that stays behind is tolerated.
TEST_F(LoginItemFiles, AFailedLegacyRemovalDoesNotFailEnabling) {
    put(legacy() / "x", "");

    EXPECT_EQ(login_item::platform::set(host(), true), true);
    EXPECT_EQ(entry_executable(text_of(current())), running_exe.string());
}

// The start-up repair. Each case arranges the two entries, runs the repair once and checks
// whether it left every file alone or rewrote the entry for the running copy.
enum class Entry { none, running, other_copy, moved, old_layout, unreadable, switched_off_moved };
// Where the running program is: in an installed tree, in a plain folder, or not to be found.
enum class Running { installed, outside_install_tree, unknown };
// For "rewritten" the current entry must match the running copy and the legacy one must be gone.
// For "untouched" neither text nor modification time may change.
enum class Outcome { untouched, rewritten };

// The last two fields have defaults, so a row names them only when it departs from an installed
// copy with HOME set. Reaching home_set means spelling out running first.
struct RefreshCase {
    const char* name;
    Entry current;
    Entry legacy;
    Outcome outcome;
    Running running = Running::installed;
    bool home_set = true;
};

class LoginItemRefresh : public LoginItemFiles, public ::testing::WithParamInterface<RefreshCase> {
protected:
    // Puts one entry into the wanted state and then makes it look old.
    void arrange(const fs::path& path, Entry entry) {
        // Names a program that must not exist on the machine running the tests. That is how it
        // differs from other_copy, whose program is really there.
        const std::string moved = entry_contents("/gone/lib/kestrova/bin/kestrova");
        switch (entry) {
            // Returns at once, because setting the time of a missing file below would throw.
            case Entry::none: return;
            case Entry::running: put(path, entry_contents(running_exe.string())); break;
            case Entry::other_copy: put(path, entry_contents(other_exe.string())); break;
            case Entry::moved: put(path, moved); break;
            // Names the right program but lacks the other keys, so a repair that compared only the
            // executable would miss it.
            case Entry::old_layout:
                put(path, "[Desktop Entry]\nType=Application\nExec=" + login_item::exec_argument(running_exe.string()) +
                              " --hidden\n");
                break;
            case Entry::unreadable: fs::create_directories(path); break;
            case Entry::switched_off_moved: put(path, switched_off(moved)); break;
        }
        // A year back, so that even a rewrite with identical text shows as a changed modification
        // time.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    }

    // Text and modification time of each entry, to see that nothing was written.
    using Snapshot = std::vector<std::pair<std::string, std::optional<fs::file_time_type>>>;
    Snapshot snapshot() {
        Snapshot result;
        for (const fs::path& path : {current(), legacy()}) {
            // With an error code the call does not throw for a missing entry, which is recorded as
            // no time. An entry that appears or vanishes therefore changes the snapshot.
            std::error_code error;
            const auto time = fs::last_write_time(path, error);
            result.emplace_back(text_of(path), error ? std::nullopt : std::optional(time));
        }
        return result;
    }
};

TEST_P(LoginItemRefresh, RepairsOnlyWhatBelongsToTheRunningCopy) {
    const RefreshCase& c = GetParam();
    arrange(current(), c.current);
    arrange(legacy(), c.legacy);
    // Overrides the copy that SetUp installed, which otherwise counts as the running one.
    if (c.running == Running::outside_install_tree) {
        executable = temp.write("build/kestrova", "program");
    } else if (c.running == Running::unknown) {
        executable = base::fail(base::os_error_text(ENOENT));
    }
    if (!c.home_set) {
        variables.clear();
    }
    // Has to come after arrange, which sets the times itself, and before the refresh.
    const Snapshot before = snapshot();

    login_item::platform::refresh(host());

    if (c.outcome == Outcome::untouched) {
        EXPECT_EQ(snapshot(), before);
    } else {
        // Holds as well when only a legacy entry was there: its replacement is written under the
        // current label.
        EXPECT_EQ(text_of(current()), entry_contents(running_exe.string()));
        EXPECT_FALSE(fs::exists(legacy()));
    }
    EXPECT_FALSE(fs::exists(current().string() + ".tmp"));
}

// The current entry decides first: when it is in order, a stale legacy entry is left alone, and
// when it is repaired, the legacy one goes too. Each row's name becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginItemRefresh,
    ::testing::Values(
        RefreshCase{"no_entry_is_never_created", Entry::none, Entry::none, Outcome::untouched},
        RefreshCase{"unchanged_entry_is_not_rewritten", Entry::running, Entry::none, Outcome::untouched},
        RefreshCase{"entry_of_another_installed_copy_is_left_alone", Entry::other_copy, Entry::none,
                    Outcome::untouched},
        RefreshCase{"entry_of_a_moved_copy_is_taken_over", Entry::moved, Entry::none, Outcome::rewritten},
        RefreshCase{"entry_of_an_older_layout_is_rewritten", Entry::old_layout, Entry::none, Outcome::rewritten},
        RefreshCase{"unreadable_entry_is_left_alone", Entry::unreadable, Entry::none, Outcome::untouched},
        RefreshCase{"entry_switched_off_by_the_desktop_is_left_alone", Entry::switched_off_moved, Entry::none,
                    Outcome::untouched},
        RefreshCase{"legacy_entry_moves_to_the_current_label", Entry::none, Entry::running, Outcome::rewritten},
        RefreshCase{"legacy_entry_of_a_moved_copy_moves_too", Entry::none, Entry::moved, Outcome::rewritten},
        RefreshCase{"legacy_entry_of_another_installed_copy_is_left_alone", Entry::none, Entry::other_copy,
                    Outcome::untouched},
        RefreshCase{"repairing_the_current_entry_retires_the_legacy_one", Entry::moved, Entry::running,
                    Outcome::rewritten},
        RefreshCase{"current_entry_in_order_keeps_the_legacy_one", Entry::running, Entry::moved, Outcome::untouched},
        RefreshCase{"copy_outside_an_install_tree_touches_nothing", Entry::moved, Entry::running, Outcome::untouched,
                    Running::outside_install_tree},
        RefreshCase{"unknown_executable_touches_nothing", Entry::moved, Entry::running, Outcome::untouched,
                    Running::unknown},
        RefreshCase{"no_home_touches_nothing", Entry::moved, Entry::running, Outcome::untouched, Running::installed,
                    false}),
    [](const ::testing::TestParamInfo<RefreshCase>& param) { return std::string(param.param.name); });

}  // namespace
