/*
 * Checks starting child processes, capturing their output and waiting for them, using real
 * programs. run_shell goes through base::run_command, which covers the whole way from start to
 * captured result, while the other tests call spawn and handle pipes, terminals and waiting
 * themselves. A child started with spawn has to be collected with a wait at the end, as its id
 * stays taken until then. Results hold either a value or an error, so has_value is checked before
 * the value is used.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using base::SpawnOptions;

// Runs a script and returns what it printed and how it ended. Any argv in the options is
// overwritten; the other options are kept. A failed start is recorded as a test failure and gives
// an empty result, so the caller's own checks still run.
base::CommandOutput run_shell(std::string script, SpawnOptions options = {}) {
    // The tests use /bin/sh as a convenient child; the program itself never does.
    options.argv = {"/bin/sh", "-c", std::move(script)};
    auto output = base::run_command(std::move(options));
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // success.
    EXPECT_TRUE(output.has_value()) << output.error();
    return output.value_or(base::CommandOutput{});
}

TEST(RunCommand, CapturesBothStreamsAndTheExitCode) {
    const auto output = run_shell("printf out; printf err >&2; exit 3");
    EXPECT_EQ(output.stdout_text, "out");
    EXPECT_EQ(output.stderr_text, "err");
    EXPECT_EQ(output.status.code, 3);
    EXPECT_FALSE(output.status.success());
}

TEST(RunCommand, DrainsLargeOutputOnBothStreamsWithoutBlocking) {
    // Far more than a pipe holds on each stream, written alternately.
    const auto output = run_shell(
        "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
        "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done");
    // Each echo writes 40 characters and a newline, so 2000 rounds give 82000 bytes per stream,
    // more than the 65536 a Linux pipe holds by default. A reader that emptied one stream before
    // the other would leave the child stuck on the full one.
    EXPECT_EQ(output.stdout_text.size(), 2000u * 41);
    EXPECT_EQ(output.stderr_text.size(), 2000u * 41);
    EXPECT_TRUE(output.status.success());
}

TEST(RunCommand, CapsWhatItKeepsButReadsToTheEnd) {
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", "head -c 100000 /dev/zero; exit 0"};
    // Of 100000 bytes, 1000 are kept. The rest must still be read: with the pipe open but unread,
    // head would block and the shell would never reach its exit.
    const auto output = base::run_command(options, 1000);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->stdout_text.size(), 1000u);
    EXPECT_TRUE(output->status.success());
}

TEST(Spawn, UsesTheGivenEnvironmentAndFolderOnly) {
    support::TempDir dir;
    SpawnOptions options;
    // The list replaces the parent's environment as a whole, so $HOME expands to nothing and the
    // output has two colons in a row.
    options.environment = std::vector<std::string>{"ONLY=this"};
    options.working_directory = dir.path();
    const auto output = run_shell("echo \"$ONLY:$HOME:$(pwd)\"", options);
    EXPECT_EQ(output.stdout_text, "this::" + dir.path().string() + "\n");
}

TEST(Spawn, ReportsAMissingProgram) {
    SpawnOptions options;
    options.argv = {"/nonexistent/program"};
    // A program that cannot be executed shows up as a failed spawn, so there is no child to wait
    // for.
    const auto child = base::spawn(options);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), "could not start /nonexistent/program: No such file or directory");

    options.argv = {"no-such-program-on-path"};
    options.search_path = true;
    EXPECT_FALSE(base::spawn(options).has_value());
}

TEST(Spawn, LooksNamesUpOnThePathOnlyWhenAsked) {
    SpawnOptions options;
    options.argv = {"true"};
    EXPECT_FALSE(base::spawn(options).has_value());
    options.search_path = true;
    auto child = base::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_TRUE(base::wait_for_exit(child->pid())->success());
}

TEST(Spawn, KeepsEveryOtherDescriptorOutOfTheChild) {
    // Deliberately without close-on-exec: the child must not get it all the same.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // F_DUPFD picks the lowest free number from 100 up and leaves close-on-exec unset. A number
    // this high will not clash with one the shell opens for itself.
    const int leaked = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(leaked, 100);
    // /proc/self/fd shows the descriptors of the process that looks, here on the child's side.
    const auto output = run_shell("test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed");
    ::close(leaked);
    EXPECT_EQ(output.stdout_text, "closed\n");
}

TEST(Spawn, FeedsStandardInputThroughAPipe) {
    SpawnOptions options;
    options.argv = {"/bin/cat"};
    options.stdin_mode = base::Stdio::pipe;
    options.stdout_mode = base::Stdio::pipe;
    auto child = base::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    // Five bytes fit into the pipe's buffer, so this write does not wait for cat to read.
    ASSERT_EQ(::write(child->stdin_pipe.get(), "hello", 5), 5);
    // Closing the write end gives cat its end of input; without it, the wait below would never
    // return.
    child->stdin_pipe.reset();
    // The buffer is zeroed and larger than the five bytes read, so it is a terminated string for
    // the comparison.
    char buffer[16] = {};
    EXPECT_EQ(::read(child->stdout_pipe.get(), buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_TRUE(base::wait_for_exit(child->pid())->success());
}

// A pseudo-terminal pair: the leader side and the follower's descriptor and path.
struct Pty {
    base::UniqueFd leader;
    base::UniqueFd follower;
    std::string path;
};

Pty open_test_pty() {
    Pty pty;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process
    // itself.
    pty.leader.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(pty.leader) << std::strerror(errno);
    // Access has to be granted and the pair unlocked before the follower can be opened by its
    // path.
    EXPECT_EQ(::grantpt(pty.leader.get()), 0);
    EXPECT_EQ(::unlockpt(pty.leader.get()), 0);
    char name[128] = {};
    EXPECT_EQ(::ptsname_r(pty.leader.get(), name, sizeof name), 0);
    pty.path = name;
    pty.follower.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_TRUE(pty.follower) << std::strerror(errno);
    return pty;
}

// Everything the child writes to the terminal, up to its end (the leader side then reads EIO).
std::string read_to_end(int leader) {
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(leader, buffer, sizeof buffer);
        // A read interrupted by a signal is no end of output, so it is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero and any other error both end the loop with the text gathered so far, as the EIO at
        // the end is expected.
        if (got <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

TEST(Spawn, StartsASessionLeaderOnAControllingTerminal) {
    Pty pty = open_test_pty();
    ASSERT_TRUE(pty.follower);
    SpawnOptions options;
    // Field 6 of /proc/<pid>/stat is the session; /dev/tty opens only with a controlling terminal.
    options.argv = {"/bin/sh", "-c",
                    "read -r stat < /proc/$$/stat; set -- $stat; [ \"$6\" = \"$$\" ] && echo leader; "
                    "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo streams; "
                    "(: < /dev/tty) 2>/dev/null && echo controlling; tty"};
    options.session = base::Session::terminal_leader;
    // Only the number is passed on; pty.follower still owns the descriptor and must stay open
    // until spawn has returned.
    options.terminal = pty.follower.get();
    auto child = base::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    // Our own copy has to be closed before reading: the leader sees the end only when nobody holds
    // the follower any more, so read_to_end would otherwise never return.
    pty.follower.reset();
    const std::string output = read_to_end(pty.leader.get());
    // The terminal turns each newline the child writes into \r\n on its way out.
    EXPECT_EQ(output, "leader\r\nstreams\r\ncontrolling\r\n" + pty.path + "\r\n");
    EXPECT_TRUE(base::wait_for_exit(child->pid())->success());
}

TEST(Spawn, RefusesASessionWithoutATerminal) {
    SpawnOptions options;
    options.argv = {"/bin/true"};
    options.session = base::Session::terminal_leader;
    // /dev/null opens without trouble but is no terminal, so the refusal comes from trying to use
    // it as one.
    options.terminal = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(options.terminal, 0);
    // try_spawn gives the bare error number, where spawn words it as text.
    const auto child = base::try_spawn(options);
    ::close(options.terminal);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), ENOTTY);
}

// SIGUSR1 (signal 10, 0x200 in the SigIgn mask) ignored here stays ignored in a child unless every
// signal is put back to its default.
TEST(Spawn, PutsEverySignalBackToItsDefaultWhenAsked) {
    // An ignored signal stays ignored across both fork and exec, while a signal with a handler
    // goes back to its default at exec.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &before), 0);
    // Signal n has bit n - 1 in the mask, so signal 10 is read by shifting right by 9: 0x200 >> 9
    // & 1 gives 1.
    const std::string script = "while read -r name mask; do [ \"$name\" = SigIgn: ] && echo $((0x$mask >> 9 & 1)); "
                               "done < /proc/$$/status";
    // The first run proves that the child does inherit the setting; without it, the 0 from the
    // second run would show nothing.
    const auto kept = run_shell(script);
    SpawnOptions options;
    options.signal_defaults = base::SignalDefaults::all;
    const auto reset = run_shell(script, options);
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(kept.stdout_text, "1\n");
    EXPECT_EQ(reset.stdout_text, "0\n");
}

TEST(TryWait, SeesARunningChildThenItsSignal) {
    SpawnOptions options;
    options.argv = {"/bin/sleep", "30"};
    auto child = base::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    // There are two layers: the outer value says that the look itself worked, the inner one is
    // empty while the child still runs.
    auto running = base::try_wait(child->pid());
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    ::kill(child->pid(), SIGTERM);
    const auto ended = base::wait_for_exit(child->pid());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->signal, SIGTERM);
    EXPECT_FALSE(ended->code.has_value());
}

// An ended child stays unreaped while it is only looked at: its id stays taken, and the
// group it led can still be signalled, until the one real wait collects it.
TEST(PeekExit, TellsHowAChildEndedWithoutReapingIt) {
    SpawnOptions options;
    // The shell waits in read until its input ends, so the test decides when the child exits.
    options.argv = {"/bin/sh", "-c", "read line; exit 7"};
    options.stdin_mode = base::Stdio::pipe;
    // Leading its own group makes the child's id a group id too, which the kill with -pid below
    // relies on.
    options.new_process_group = true;
    auto child = base::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    const pid_t pid = child->pid();

    const auto running = base::peek_exit(pid);
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());

    // End of input lets read return, and the shell goes on to exit 7.
    child->stdin_pipe.reset();
    const auto ended = base::wait_for_end_unreaped(pid);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_EQ(ended->code, 7);
    const auto peeked = base::peek_exit(pid);
    ASSERT_TRUE(peeked.has_value() && peeked->has_value());
    EXPECT_EQ((*peeked)->code, 7);
    // Signal 0 delivers nothing and only checks that the target exists, which an ended but
    // uncollected child still does.
    EXPECT_EQ(::kill(pid, 0), 0) << "the ended child was reaped";
    EXPECT_EQ(::kill(-pid, 0), 0) << "the group of the ended leader is gone";

    const auto reaped = base::wait_for_exit(pid);
    ASSERT_TRUE(reaped.has_value());
    EXPECT_EQ(reaped->code, 7);
    EXPECT_FALSE(base::peek_exit(pid).has_value()) << "nothing is left to look at once reaped";
}

TEST(PeekExit, TellsTheSignalThatEndedAChild) {
    SpawnOptions options;
    options.argv = {"/bin/sleep", "30"};
    auto child = base::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    ::kill(child->pid(), SIGKILL);
    const auto ended = base::wait_for_end_unreaped(child->pid());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->signal, SIGKILL);
    EXPECT_FALSE(ended->code.has_value());
    // The real wait gives the same answer as the look before it, and collects the child.
    EXPECT_EQ(base::wait_for_exit(child->pid())->signal, SIGKILL);
}

}  // namespace
