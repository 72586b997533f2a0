// Terminal sessions on real pseudo-terminals, with the shell's output recorded as the pages
// would receive it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "desktop/terminal.h"
#include "desktop/terminal_channel.h"
#include "desktop/terminal_launch.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A failure guard only: every wait below ends as soon as its condition holds.
constexpr auto kPatience = 60s;

// The pages' side: every event in order, with each terminal's output decoded.
class RecordingEvents final : public shell::EventEmitter {
public:
    // Called by the sessions, while the test thread reads through the methods below. Everything
    // happens under the mutex, but waiting on the condition variable gives it up, so a test can
    // still inspect the record or call release() while an event is held here.
    void emit(std::string event, nlohmann::ordered_json payload) override {
        std::unique_lock lock(mutex_);
        const std::string id = payload.at("id").get<std::string>();
        if (event == terminal::kDataEvent) {
            auto bytes = base::base64::decode(payload.at("data").get<std::string>());
            if (bytes) {
                // Measured before the wait below, so a chunk that is still being held counts as
                // well.
                largest_chunk_ = std::max(largest_chunk_, bytes->size());
            }
            // A page that has stopped taking output: the session's reader waits here.
            changed_.wait(lock, [&] { return !held_; });
            if (!bytes) {
                ADD_FAILURE() << "data not standard base64: " << bytes.error();
            } else {
                // Appended only after the wait, so output() does not show a chunk that the page is
                // still busy with.
                output_[id] += *bytes;
            }
        } else if (event == terminal::kExitEvent) {
            // Kept as JSON, so a null code stays distinct from a number when a test compares.
            exits_[id].push_back(payload.at("code"));
        } else {
            ADD_FAILURE() << "unexpected event " << event;
        }
        // Counts an event once it has been dealt with, including one that was reported as a
        // failure; a held event is not counted until it is released.
        ++count_;
        // Wakes the waits in wait_for_output and wait_for_exit, which then look at their
        // conditions again.
        changed_.notify_all();
    }

    // While taking is deferred, the pages have received the event but not yet run it.
    void emit_then(std::string event, nlohmann::ordered_json payload, std::function<void()> taken) override {
        // The event is recorded first, and a hold takes effect here as well, so `taken` cannot run
        // before the output has been stored.
        emit(std::move(event), std::move(payload));
        // Locked only now, because emit takes the same mutex and std::mutex cannot be locked twice
        // by one thread.
        std::unique_lock lock(mutex_);
        if (deferring_) {
            untaken_.push_back(std::move(taken));
            return;
        }
        // The callback runs without the lock: it belongs to the caller, and one that led back into
        // this object would otherwise deadlock.
        lock.unlock();
        taken();
    }

    // Terminal events are expected through emit and emit_then, so one addressed to a single window
    // fails the test.
    base::Status emit_to(std::string window_label, std::string event, nlohmann::ordered_json) override {
        ADD_FAILURE() << "terminal event " << event << " sent to the window " << window_label << " only";
        return {};
    }

    // Waits until the terminal's output holds `needle` after `from`; the offset just past it.
    std::size_t wait_for_output(const std::string& id, const std::string& needle, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        std::size_t found = std::string::npos;
        // The condition is evaluated under the lock, first at once and then after each wake-up, so
        // output that arrived before the call is found without waiting.
        const bool seen = changed_.wait_for(lock, kPatience, [&] {
            const std::string& text = output_[id];
            found = text.find(needle, from);
            // After a miss the next search starts near the end instead of scanning megabytes
            // again. With 100 bytes and a needle of 7, `from` moves to 93; an undiscovered match
            // can start at 94 at the earliest, so one split between two chunks is still found.
            if (found == std::string::npos && text.size() > needle.size()) {
                from = std::max(from, text.size() - needle.size());
            }
            return found != std::string::npos;
        });
        if (!seen) {
            // The end of the output only: a test may send megabytes.
            const std::string& text = output_[id];
            ADD_FAILURE() << "no \"" << needle << "\" from terminal " << id << "; the end of its " << text.size()
                          << " bytes of output:\n"
                          << text.substr(text.size() - std::min<std::size_t>(text.size(), 2000));
            return std::string::npos;
        }
        // Passing this offset as `from` to a later wait keeps that wait from matching the same
        // text again.
        return found + needle.size();
    }

    // Returns every code received so far, not just the first, so comparing with a one-element list
    // also catches a duplicate that has already arrived. After a timeout the list is empty and the
    // failure has been recorded.
    std::vector<nlohmann::json> wait_for_exit(const std::string& id) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kPatience, [&] { return !exits_[id].empty(); })) {
            ADD_FAILURE() << "no exit event from terminal " << id;
        }
        return exits_[id];
    }

    // Returns a copy made under the lock, because a session may append more at any moment. An id
    // without output gives an empty string.
    std::string output(const std::string& id) {
        std::lock_guard lock(mutex_);
        return output_[id];
    }
    std::vector<nlohmann::json> exits(const std::string& id) {
        std::lock_guard lock(mutex_);
        return exits_[id];
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::size_t largest_chunk() {
        std::lock_guard lock(mutex_);
        return largest_chunk_;
    }

    // From now on output waits in emit until release().
    void hold() {
        // Only data events wait on this flag; exit events pass through.
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        // A session's reader may be asleep in emit, and clearing the flag alone would not wake it.
        changed_.notify_all();
    }

    // From now on events are received but taken only by take_everything().
    void defer_taking() {
        std::lock_guard lock(mutex_);
        deferring_ = true;
    }
    void take_everything() {
        std::vector<std::function<void()>> untaken;
        {
            // Clearing the flag and taking the list happen under one lock. An emit_then that comes
            // later sees the flag off and runs its callback itself, so no callback is left behind
            // in the list.
            std::lock_guard lock(mutex_);
            deferring_ = false;
            untaken.swap(untaken_);
        }
        // Run outside the lock, for the same reason as in emit_then, and in the order the events
        // came.
        for (const auto& taken : untaken) {
            taken();
        }
    }

private:
    // Guards all the fields below.
    std::mutex mutex_;
    // Serves both directions: tests wait on it for events, and a held reader waits on it for
    // release(). With different conditions behind one variable, every notification has to be
    // notify_all.
    std::condition_variable changed_;
    std::map<std::string, std::string> output_;
    std::map<std::string, std::vector<nlohmann::json>> exits_;
    std::size_t count_ = 0;
    std::size_t largest_chunk_ = 0;
    bool held_ = false;
    bool deferring_ = false;
    std::vector<std::function<void()>> untaken_;
};

std::string base64(std::string_view bytes) { return base::base64::encode(bytes); }

// The failure's message, "" on success.
template <class T>
std::string failure(const base::Result<T>& result) {
    return result ? std::string() : result.error();
}

// The pid a shell reports for itself, printed between markers that its echoed command line
// cannot contain.
pid_t shell_pid(RecordingEvents& events, terminal::Terminals& terminals, const std::string& id) {
    // The shell drops the empty quotes and expands $$, so pid 1234 prints as "pid-1234-end". The
    // echoed command still reads "-e''nd" and cannot satisfy the wait below.
    EXPECT_TRUE(terminal::terminal_write(terminals, id, base64("echo pid-$$-e''nd\n")));
    const std::size_t end = events.wait_for_output(id, "-end\r\n");
    const std::string text = events.output(id);
    // Searching backwards from the end marker finds the printed "pid-" and not the one in the
    // echoed command before it.
    const std::size_t start = text.rfind("pid-", end);
    // std::stoi stops at the first character that is no digit, so "1234-end" gives 1234.
    return start == std::string::npos ? -1 : std::stoi(text.substr(start + 4));
}

// True once no process has this pid any more: killed and reaped.
bool gone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 delivers nothing and only asks whether the pid exists. A killed child that
        // nobody has waited for still has its pid, so ESRCH means that it was reaped too.
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class TerminalSession : public ::testing::Test {
protected:
    // A plain POSIX shell with a private HOME, so no personal start-up file changes what the
    // tests read.
    terminal::Terminals& terminals(std::vector<std::string> extra_environment = {}) {
        std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home.path().string(),
                                                "PS1=$ "};
        environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
        // emplace destroys an earlier Terminals before building the new one, so a test can call
        // this again with another environment. The lambda holds its own copy of the list, because
        // the host goes on using it after this function has returned.
        terminals_.emplace(terminal::TerminalHost{
            .environment = [environment] { return environment; },
            .login_shell = [] { return std::optional<std::string>("/bin/sh"); },
            .withheld_variables = {"DRAVENMILL_HUB_LAUNCH_SECRET", "KESTROVA_TEST_SECRET"},
        });
        return *terminals_;
    }

    // Needs terminals() to have been called first, since it works on the current Terminals. A
    // failed open is recorded and gives "".
    std::string open(const std::string& id, std::optional<std::string> cwd = std::nullopt, std::uint16_t cols = 80,
                     std::uint16_t rows = 24) {
        auto shell = terminal::terminal_open(events, *terminals_, id, std::move(cwd), cols, rows);
        EXPECT_TRUE(shell) << failure(shell);
        return shell.value_or("");
    }

    void type(const std::string& id, std::string_view text) {
        const auto written = terminal::terminal_write(*terminals_, id, base64(text));
        EXPECT_TRUE(written) << failure(written);
    }

    // A held reader would keep the sessions from stopping.
    void TearDown() override {
        // Frees a reader waiting in emit, then runs the callbacks still outstanding. This has to
        // come before the members are destroyed, because destroying the Terminals stops its
        // sessions.
        events->release();
        events->take_everything();
    }

    // Members are destroyed in reverse order: the Terminals goes first and stops its shells while
    // the recorder and the home folder are still there.
    support::TempDir home;
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::optional<terminal::Terminals> terminals_;
};

TEST_F(TerminalSession, RefusesBadIdsBeforeStartingAnything) {
    auto& t = terminals();
    for (const std::string& id : std::vector<std::string>{"", std::string(65, 'a'), "a.b", "a b", "\xc3\xa9"}) {
        // The same ids are then used for a write, which shows that a refused open has left no
        // session behind.
        EXPECT_EQ(failure(terminal::terminal_open(events, t, id, std::nullopt, 80, 24)), "invalid terminal id");
        EXPECT_EQ(failure(terminal::terminal_write(t, id, "")), "terminal is not running");
    }
    // Called before the pages exist: nothing starts that could not report its output.
    EXPECT_EQ(failure(terminal::terminal_open(nullptr, t, "early", std::nullopt, 80, 24)),
              "the application's pages are not ready");
    EXPECT_EQ(failure(terminal::terminal_write(t, "early", "")), "terminal is not running");
    EXPECT_EQ(events->count(), 0U);
}

TEST_F(TerminalSession, OpensTheTerminalAtLeastTenColumnsByTwoRows) {
    terminals();
    const struct {
        std::uint16_t cols, rows;
        std::string size;  // as `stty size` prints it: rows, then columns
    } cases[] = {{0, 0, "2 10"}, {11, 3, "3 11"}, {9, 1, "2 10"}, {132, 43, "43 132"}};
    // Each case gets an id of its own. Two cases expect "2 10", and in a shared terminal the
    // second could be satisfied by the output of the first.
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "size-" + std::to_string(n++);
        EXPECT_EQ(open(id, std::nullopt, c.cols, c.rows), "/bin/sh");
        type(id, "stty size\n");
        // Each dimension is raised on its own: 9 by 1 becomes 10 columns by 2 rows, while 11 by 3
        // is kept as it is.
        events->wait_for_output(id, c.size + "\r\n");
    }
}

TEST_F(TerminalSession, ResizesARunningTerminalWithTheSameFloor) {
    terminals();
    open("pane");
    const struct {
        std::uint16_t cols, rows;
        std::string size;
    } cases[] = {{100, 30, "30 100"}, {0, 0, "2 10"}, {12, 1, "2 12"}};
    // Carried from one case to the next, so each wait looks only at output after the previous
    // size.
    std::size_t from = 0;
    for (const auto& c : cases) {
        // For 12 by 1 only the rows are raised, giving "2 12".
        ASSERT_TRUE(terminal::terminal_resize(*terminals_, "pane", c.cols, c.rows));
        type("pane", "stty size\n");
        from = events->wait_for_output("pane", c.size + "\r\n", from);
    }
}

TEST_F(TerminalSession, UnknownIdsAreNotRunningYetResizeAndCloseSucceed) {
    auto& t = terminals();
    // Writing is the one operation of the three that reports a missing session; the other two
    // succeed and send no event.
    EXPECT_EQ(failure(terminal::terminal_write(t, "nobody", base64("x"))), "terminal is not running");
    EXPECT_TRUE(terminal::terminal_resize(t, "nobody", 80, 24));
    EXPECT_TRUE(terminal::terminal_close(t, "nobody"));
    EXPECT_EQ(events->count(), 0U);
}

TEST_F(TerminalSession, ReopeningARunningIdKeepsItsShell) {
    terminals();
    open("pane");
    const pid_t before = shell_pid(*events, *terminals_, "pane");
    // Opening an id that is already running is no error and reports the shell's path again.
    EXPECT_EQ(open("pane"), "/bin/sh");
    EXPECT_EQ(shell_pid(*events, *terminals_, "pane"), before);
}

TEST_F(TerminalSession, AShellEndingByItselfSendsOneExitEventWithItsCode) {
    terminals();
    const struct {
        std::string id;
        std::string command;
        unsigned code;
    } cases[] = {{"exit-3", "exit 3\n", 3}, {"exit-0", "exit\n", 0}, {"killed", "kill -9 $$\n", 128 + 9}};
    // A shell ended by a signal reports 128 plus the signal's number, so `kill -9 $$` gives 137.
    for (const auto& c : cases) {
        open(c.id);
        type(c.id, c.command);
        EXPECT_EQ(events->wait_for_exit(c.id), std::vector<nlohmann::json>{c.code}) << c.id;
        // There is no wait between the event and this write, so the session must already be out of
        // the map when its exit event is sent.
        EXPECT_EQ(failure(terminal::terminal_write(*terminals_, c.id, base64("x"))), "terminal is not running");
    }
}

TEST_F(TerminalSession, OutputPrintedJustBeforeTheShellEndsIsDelivered) {
    terminals();
    open("pane");
    // printf puts the words together, so "last-words" appears in the output but not in the echoed
    // command.
    type("pane", "printf 'last-%s\\n' words; exit 7\n");
    events->wait_for_exit("pane");
    // Read right after the exit event, without another wait: all output has to be delivered before
    // that event.
    EXPECT_NE(events->output("pane").find("last-words\r\n"), std::string::npos);
}

TEST_F(TerminalSession, ClosingKillsAndReapsTheShellWithoutAnExitEvent) {
    terminals();
    open("pane");
    const pid_t pid = shell_pid(*events, *terminals_, "pane");
    const std::size_t events_before_close = events->count();
    ASSERT_TRUE(terminal::terminal_close(*terminals_, "pane"));
    const std::size_t events_at_close = events->count();
    // Closing has to reap the shell as well as kill it; a zombie would keep its pid until the wait
    // ran out.
    EXPECT_TRUE(gone(pid));

    // A later session's end, as a point by which a stray exit event would have arrived.
    open("other");
    type("other", "exit 1\n");
    events->wait_for_exit("other");
    EXPECT_TRUE(events->exits("pane").empty());
    EXPECT_GE(events_at_close, events_before_close);
    EXPECT_EQ(failure(terminal::terminal_write(*terminals_, "pane", base64("x"))), "terminal is not running");
}

TEST_F(TerminalSession, AReopenedIdGetsNoOutputOrExitOfItsClosedShell) {
    terminals();
    open("pane");
    // The endless loop makes it likely that output is still on its way when the terminal is
    // closed.
    type("pane", "while :; do echo old''-output; done\n");
    events->wait_for_output("pane", "old-output");
    ASSERT_TRUE(terminal::terminal_close(*terminals_, "pane"));
    // Taken after the close has returned. From here on, anything added under this id has to come
    // from the new shell, and the checks below search from this offset.
    const std::size_t closed_at = events->output("pane").size();

    open("pane");
    type("pane", "echo new''-session; exit 5\n");
    events->wait_for_output("pane", "new-session", closed_at);
    // A single code of 5 also shows that the closed shell's end was not reported under the reused
    // id.
    EXPECT_EQ(events->wait_for_exit("pane"), std::vector<nlohmann::json>{5});
    EXPECT_EQ(events->output("pane").find("old-output", closed_at), std::string::npos);
}

TEST_F(TerminalSession, WritesExactlyTheDecodedBytes) {
    terminals();
    open("pane");
    // Raw mode: the terminal hands every byte to the program as it is.
    type("pane", "stty raw -echo; echo RE''ADY; head -c 6 | od -An -tx1\n");
    // The bytes may be sent only once raw mode is on. Before that the terminal would act on some
    // of them, for example by turning \x03 into an interrupt.
    const std::size_t ready = events->wait_for_output("pane", "READY");
    // The length is given because the first byte is a NUL. The others are also ones that a
    // terminal or a text conversion could change: interrupt, delete, a byte that is not valid
    // UTF-8, carriage return and line feed.
    const auto written = terminal::terminal_write(*terminals_, "pane", base64(std::string("\x00\x03\x7f\xff\r\n", 6)));
    ASSERT_TRUE(written) << written.error();
    events->wait_for_output("pane", "00 03 7f ff 0d 0a", ready);
}

TEST_F(TerminalSession, RefusesDataThatIsNotStrictBase64) {
    terminals();
    open("pane");
    const struct {
        std::string data;
        std::string message;
    } cases[] = {
        {"aGk", "Invalid padding"},
        {"aGk=\n", "Invalid symbol 10, offset 4."},
        {"aG!=", "Invalid symbol 33, offset 2."},
        {"aGl=", "Invalid last symbol 108, offset 2."},
    };
    // The messages give the offending character as a decimal code with its offset. In "aGl=" the l
    // stands for 37, binary 100101, and its last two bits belong to no byte, so they have to be
    // zero; k, which is 36, would be accepted.
    for (const auto& c : cases) {
        EXPECT_EQ(failure(terminal::terminal_write(*terminals_, "pane", c.data)), c.message) << c.data;
    }
    // Empty data is valid base64 for no bytes, so the write succeeds.
    EXPECT_TRUE(terminal::terminal_write(*terminals_, "pane", ""));
    // The data is decoded before the session is looked up, so bad data for an unknown id gives the
    // decoding error.
    EXPECT_EQ(failure(terminal::terminal_write(*terminals_, "nobody", "aGk")), "Invalid padding");
}

TEST_F(TerminalSession, TheShellSeesTheTerminalsEnvironmentWithoutSecrets) {
    const struct {
        const char* what;
        std::vector<std::string> environment;
        std::string expected;
    } cases[] = {
        {"LANG defaulted", {"DRAVENMILL_HUB_LAUNCH_SECRET=hub", "KESTROVA_TEST_SECRET=t", "TERM=dumb"},
         "env:xterm-256color:truecolor:Kestrova:en_US.UTF-8:[]:[]"},
        {"LANG inherited", {"LANG=C.UTF-8", "DRAVENMILL_HUB_LAUNCH_SECRET=hub"},
         "env:xterm-256color:truecolor:Kestrova:C.UTF-8:[]:[]"},
    };
    for (const auto& c : cases) {
        // The environment belongs to the host, so each case needs a Terminals of its own. The id
        // can stay the same because the sessions are new as well.
        terminals(c.environment);
        const std::string id = "env";
        open(id);
        // A withheld variable is unset in the shell and prints as "[]". The split quotes keep
        // "env:" out of the echoed command.
        type(id,
             "echo \"en\"\"v:$TERM:$COLORTERM:$TERM_PROGRAM:$LANG:[$DRAVENMILL_HUB_LAUNCH_SECRET]:"
             "[$KESTROVA_TEST_SECRET]\"; exit\n");
        events->wait_for_exit(id);
        EXPECT_NE(events->output(id).find(c.expected + "\r\n"), std::string::npos) << c.what << ":\n"
                                                                                    << events->output(id);
        // With the old recorder the next wait_for_exit would return at once on this case's exit
        // event.
        events = std::make_shared<RecordingEvents>();
    }
}

TEST_F(TerminalSession, StartsInTheGivenFolderElseInHome) {
    terminals();
    // The space shows that the folder reaches the shell as one path and is not split into words.
    const std::filesystem::path folder = home / "project dir";
    std::filesystem::create_directories(folder);
    const struct {
        std::string id;
        std::optional<std::string> cwd;
        std::filesystem::path expected;
    } cases[] = {
        {"folder", folder.string(), folder},
        {"file", home.write("notes.txt", "x").string(), home.path()},
        {"none", std::nullopt, home.path()},
    };
    for (const auto& c : cases) {
        open(c.id, c.cwd);
        type(c.id, "echo \"w\"\"d:$(pwd -P):\"\n");
        // `pwd -P` prints the path with links resolved, so the expected one is made canonical as
        // well. The colon after it matters: the home path is a prefix of the project folder's path
        // and would otherwise match that too.
        events->wait_for_output(c.id, "wd:" + std::filesystem::canonical(c.expected).string() + ":\r\n");
    }
}

TEST_F(TerminalSession, TheShellControlsItsTerminalAndCtrlCReachesItsProgram) {
    terminals();
    open("pane");
    // /dev/tty can be opened only by a process that has a controlling terminal, and && prints the
    // marker only if that worked.
    type("pane", "echo ok > /dev/tty && echo CT''TY\n");
    events->wait_for_output("pane", "CTTY");
    // The program says when it runs, so the interrupt cannot reach the shell instead.
    type("pane", "sh -c 'echo SLE\"\"EPING; exec sleep 1000'\n");
    events->wait_for_output("pane", "SLEEPING\r\n");
    // The terminal turns this byte into SIGINT for its foreground process group, which is now that
    // of the sleep.
    type("pane", "\x03");
    type("pane", "echo after''-interrupt\n");
    // The sleep lasts far longer than kPatience, so this text can appear in time only if the
    // interrupt ended it.
    events->wait_for_output("pane", "after-interrupt");
}

// Descriptors this process holds on terminals (and their wake-ups) must not reach any other
// child, or a shell's end could go unseen while that child lives.
TEST_F(TerminalSession, TerminalDescriptorsStayOutOfOtherProcesses) {
    terminals();
    open("first");
    // Prints, for example, "tty:/dev/pts/5:". The echoed command ends in a quote after its colon,
    // so the wait for a colon and line end matches only the result.
    type("first", "echo \"tt\"\"y:$(tty):\"\n");
    const std::size_t end = events->wait_for_output("first", ":\r\n");
    const std::string text = events->output("first");
    const std::size_t start = text.rfind("tty:", end);
    ASSERT_NE(start, std::string::npos);
    // `start + 4` skips "tty:", and the 3 drops the final colon and line end. With start at 100
    // and end at 117, the name is the 10 characters from 104, "/dev/pts/5".
    const std::string first_tty = text.substr(start + 4, end - 3 - (start + 4));

    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // An entry may be gone by the time it is read. With an error code the call then returns an
        // empty path, which matches none of the names below, instead of throwing.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("/dev/pts") || target == "/dev/ptmx" || target.find("eventfd") != std::string::npos) {
            const int fd = std::stoi(entry.path().filename().string());
            // Close-on-exec makes the kernel close the descriptor in a child as soon as it runs
            // another program.
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target << " at " << fd;
        }
    }

    open("second");
    // The second shell is a real child started while the first terminal is open; it lists its own
    // descriptors through $$.
    type("second", "ls -l /proc/$$/fd; echo LIS''TED\n");
    events->wait_for_output("second", "LISTED");
    const std::string listing = events->output("second");
    EXPECT_EQ(listing.find(first_tty), std::string::npos) << listing;
    EXPECT_EQ(listing.find("ptmx"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("eventfd"), std::string::npos) << listing;
}

std::string pasted_lines(std::size_t bytes) {
    std::string text;
    // The extra 128 bytes leave room for the line that passes the limit and for the end marker.
    text.reserve(bytes + 128);
    // Each line carries its number, so a lost, repeated or swapped line changes the text.
    for (std::size_t n = 0; text.size() < bytes; ++n) {
        text += "line " + std::to_string(n) + " the quick brown fox jumps over the lazy dog 0123456789\n";
    }
    return text + "END-OF-PASTE\n";
}

std::string without_carriage_returns(std::string text) {
    // A terminal normally sends \n as \r\n, so output has to lose its carriage returns before it
    // is compared with what was written.
    std::erase(text, '\r');
    return text;
}

TEST_F(TerminalSession, ALargePasteIntoCatArrivesWholeWhileOutputFlows) {
    terminals();
    open("pane");
    // With echo off the paste comes back once, from cat, and not a second time from the terminal
    // itself.
    type("pane", "stty -echo; echo RE''ADY; exec cat\n");
    const std::size_t ready = events->wait_for_output("pane", "READY\r\n");
    const std::string paste = pasted_lines(10 * 1024 * 1024);

    // Writes from another thread, so the test can put a limit on how long the call takes.
    auto write = std::async(std::launch::async, [&] { return terminal::terminal_write(*terminals_, "pane", base64(paste)); });
    ASSERT_EQ(write.wait_for(kPatience), std::future_status::ready) << "writing waited for the shell to read";
    ASSERT_TRUE(write.get());

    events->wait_for_output("pane", "END-OF-PASTE\r\n", ready);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts, megabytes long, on a
    // mismatch.
    EXPECT_TRUE(without_carriage_returns(events->output("pane").substr(ready)) == paste);
}

TEST_F(TerminalSession, APasteTheShellDoesNotReadBlocksNeitherCallerNorOtherSessions) {
    terminals();
    open("stuck");
    // sleep does not read its input, so the terminal's input buffer fills up and stays full.
    type("stuck", "stty -echo; echo RE''ADY; exec sleep 1000\n");
    events->wait_for_output("stuck", "READY\r\n");

    auto write =
        std::async(std::launch::async, [&] { return terminal::terminal_write(*terminals_, "stuck", base64(pasted_lines(1 << 20))); });
    // The write has to return although the shell reads nothing: the data is accepted first and
    // passed on as the terminal takes it.
    ASSERT_EQ(write.wait_for(kPatience), std::future_status::ready) << "writing waited for the shell to read";
    EXPECT_TRUE(write.get());

    // Every other operation goes on meanwhile, on this session and on others.
    EXPECT_TRUE(terminal::terminal_resize(*terminals_, "stuck", 100, 40));
    open("other");
    type("other", "echo still''-responsive\n");
    events->wait_for_output("other", "still-responsive");
    // Closing has to work even while input is still waiting to be written.
    EXPECT_TRUE(terminal::terminal_close(*terminals_, "stuck"));
}

TEST_F(TerminalSession, OutputFollowedByAPauseArrivesWithoutWaitingForMore) {
    terminals();
    open("pane");
    type("pane", "stty -echo; echo RE''ADY\n");
    const std::size_t ready = events->wait_for_output("pane", "READY\r\n");
    // Nothing follows the line: it must not wait for output that never comes.
    const auto typed = std::chrono::steady_clock::now();
    // The sleep keeps the shell from printing another prompt, which could push out a line that was
    // being held back.
    type("pane", "echo sh''ort; exec sleep 1000\n");
    events->wait_for_output("pane", "short\r\n", ready);
    // Five seconds leave room for a slow machine but are far below kPatience, so a line that is
    // held back fails here even if it arrives in the end.
    EXPECT_LT(std::chrono::steady_clock::now() - typed, 5s);
}

TEST_F(TerminalSession, LargeOutputArrivesWholeAndInOrderInBoundedChunks) {
    terminals();
    open("pane");
    type("pane", "stty -echo; echo RE''ADY; seq 1 1000000; echo DO''NE\n");
    const std::size_t ready = events->wait_for_output("pane", "READY\r\n");
    // The offset lies just past the marker, so the slice compared below includes DONE, as
    // `expected` does.
    const std::size_t done = events->wait_for_output("pane", "DONE\r\n", ready);
    std::string expected;
    for (int n = 1; n <= 1000000; ++n) {
        expected += std::to_string(n) + "\n";
    }
    expected += "DONE\n";
    EXPECT_TRUE(without_carriage_returns(events->output("pane").substr(ready, done - ready)) == expected);
    // Checked over the whole run: however much output is waiting, no single data event may carry
    // more than kChunkBytes.
    EXPECT_LE(events->largest_chunk(), terminal::kChunkBytes);
}

// A page that falls behind, still running a chunk (the sink does not return) or with chunks
// received and not yet run: the shell waits at its terminal, the program holds little, and
// nothing is lost once the page catches up.
TEST_F(TerminalSession, APageThatFallsBehindHoldsTheShellNotTheProgram) {
    terminals();
    constexpr std::size_t kBytes = 20'000'000;
    const struct {
        std::string id;
        // Pointers to members let one sequence of steps cover both ways of falling behind.
        void (RecordingEvents::*fall_behind)();
        void (RecordingEvents::*catch_up)();
        // A held chunk is not yet in the output, while untaken ones are. The second limit
        // therefore allows the full untaken amount plus one chunk that may go beyond it.
        std::size_t most_received;  // meanwhile
    } cases[] = {
        {"running", &RecordingEvents::hold, &RecordingEvents::release, terminal::kChunkBytes},
        {"unrun", &RecordingEvents::defer_taking, &RecordingEvents::take_everything,
         terminal::kUntakenBytes + terminal::kChunkBytes},
    };
    for (const auto& c : cases) {
        open(c.id);
        // No prompt, so everything counted after the marker comes while the page is behind.
        type(c.id, "stty -echo; PS1=''; echo RE''ADY\n");
        const std::size_t ready = events->wait_for_output(c.id, "READY\r\n");
        // No folder is given when the terminal is opened, so the shell starts in HOME and the
        // relative name in its command refers to this path.
        const auto finished = home.path() / (c.id + "-finished");

        ((*events).*c.fall_behind)();
        // touch runs only after head has written everything, so the file shows whether the writer
        // got through.
        type(c.id, "head -c " + std::to_string(kBytes) + " /dev/zero && touch " + c.id + "-finished; echo DO''NE\n");
        // 20 MB is far more than the terminal holds: unless it is read, the writer waits.
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(std::filesystem::exists(finished)) << c.id << ": output was read far ahead of the page";
        EXPECT_LE(events->output(c.id).size() - ready, c.most_received) << c.id;

        ((*events).*c.catch_up)();
        const std::size_t done = events->wait_for_output(c.id, "DONE\r\n", ready);
        const std::string output = events->output(c.id).substr(ready, done - ready);
        // The rest of the slice is the DONE line, so counting the NULs shows that no byte was lost
        // or repeated. std::count returns a signed number, hence the cast.
        EXPECT_EQ(static_cast<std::size_t>(std::count(output.begin(), output.end(), '\0')), kBytes) << c.id;
        // No wait is needed: the command creates the file before it prints DONE.
        EXPECT_TRUE(std::filesystem::exists(finished)) << c.id;
    }
    EXPECT_LE(events->largest_chunk(), terminal::kChunkBytes);
}

TEST_F(TerminalSession, CloseAllStopsEverySession) {
    terminals();
    open("a");
    open("b");
    const pid_t a = shell_pid(*events, *terminals_, "a");
    const pid_t b = shell_pid(*events, *terminals_, "b");
    terminal::close_all(*terminals_);
    // Both shells have to be killed and reaped, just as after a single close.
    EXPECT_TRUE(gone(a));
    EXPECT_TRUE(gone(b));
    for (const std::string id : {"a", "b"}) {
        EXPECT_EQ(failure(terminal::terminal_write(*terminals_, id, base64("x"))), "terminal is not running");
        // Ending a session from this side is not reported as an exit, here as in terminal_close.
        EXPECT_TRUE(events->exits(id).empty());
    }
}

TEST_F(TerminalSession, DroppingTheSessionsStopsTheirShells) {
    terminals();
    open("pane");
    const pid_t pid = shell_pid(*events, *terminals_, "pane");
    // Destroying the Terminals without closing anything first has to end its shells too.
    terminals_.reset();
    EXPECT_TRUE(gone(pid));
}

TEST(TerminalSessionDefaults, OpensTheUsersLoginShell) {
    // The user's own start-up files are not under test, and may take long or leave locks
    // behind when a shell is ended in the middle of them: the shell starts in a home of its own.
    struct PrivateHome {
        // `saved` is initialised before this body runs, so it still holds the old HOME. The object
        // is declared ahead of the Terminals and so destroyed after it: the shell is stopped
        // before HOME is put back and the folder removed.
        PrivateHome() { ::setenv("HOME", folder.path().c_str(), 1); }
        ~PrivateHome() { ::setenv("HOME", saved.c_str(), 1); }
        const std::string saved = ::getenv("HOME") ? ::getenv("HOME") : "";
        support::TempDir folder;
    } home;
    terminal::Terminals terminals;
    auto events = std::make_shared<RecordingEvents>();
    const auto shell = terminal::terminal_open(events, terminals, "pane", std::nullopt, 80, 24);
    ASSERT_TRUE(shell) << shell.error();
    // The same two sources, read here from the real account and environment. The shell differs
    // from one machine to another, so the test checks for agreement with choose_shell and not for
    // a fixed path.
    const terminal::ShellSources sources{terminal::login_shell_of_current_user(),
                                         ::getenv("SHELL") ? std::optional<std::string>(::getenv("SHELL")) : std::nullopt};
    EXPECT_EQ(*shell, terminal::choose_shell(sources));
    // Typed without waiting for a prompt: the terminal keeps the line until the shell has started
    // and reads it.
    ASSERT_TRUE(terminal::terminal_write(terminals, "pane", base64("exit 9\n")));
    EXPECT_EQ(events->wait_for_exit("pane"), std::vector<nlohmann::json>{9});
}

}  // namespace
