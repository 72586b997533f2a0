#include "base/process.h"

#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using base::SpawnOptions;

base::CommandOutput run_shell(std::string script, SpawnOptions options = {}) {
    // The tests use /bin/sh as a convenient child; the program itself never does.
    options.argv = {"/bin/sh", "-c", std::move(script)};
    auto output = base::run_command(std::move(options));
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
    EXPECT_EQ(output.stdout_text.size(), 2000u * 41);
    EXPECT_EQ(output.stderr_text.size(), 2000u * 41);
    EXPECT_TRUE(output.status.success());
}

TEST(RunCommand, CapsWhatItKeepsButReadsToTheEnd) {
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", "head -c 100000 /dev/zero; exit 0"};
    const auto output = base::run_command(options, 1000);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->stdout_text.size(), 1000u);
    EXPECT_TRUE(output->status.success());
}

TEST(Spawn, UsesTheGivenEnvironmentAndFolderOnly) {
    support::TempDir dir;
    SpawnOptions options;
    options.environment = std::vector<std::string>{"ONLY=this"};
    options.working_directory = dir.path();
    const auto output = run_shell("echo \"$ONLY:$HOME:$(pwd)\"", options);
    EXPECT_EQ(output.stdout_text, "this::" + dir.path().string() + "\n");
}

TEST(Spawn, ReportsAMissingProgram) {
    SpawnOptions options;
    options.argv = {"/nonexistent/program"};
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
    const int leaked = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(leaked, 100);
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
    ASSERT_EQ(::write(child->stdin_pipe.get(), "hello", 5), 5);
    child->stdin_pipe.reset();
    char buffer[16] = {};
    EXPECT_EQ(::read(child->stdout_pipe.get(), buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_TRUE(base::wait_for_exit(child->pid())->success());
}

TEST(TryWait, SeesARunningChildThenItsSignal) {
    SpawnOptions options;
    options.argv = {"/bin/sleep", "30"};
    auto child = base::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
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
    options.argv = {"/bin/sh", "-c", "read line; exit 7"};
    options.stdin_mode = base::Stdio::pipe;
    options.new_process_group = true;
    auto child = base::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    const pid_t pid = child->pid();

    const auto running = base::peek_exit(pid);
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());

    child->stdin_pipe.reset();
    const auto ended = base::wait_for_end_unreaped(pid);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_EQ(ended->code, 7);
    const auto peeked = base::peek_exit(pid);
    ASSERT_TRUE(peeked.has_value() && peeked->has_value());
    EXPECT_EQ((*peeked)->code, 7);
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
    EXPECT_EQ(base::wait_for_exit(child->pid())->signal, SIGKILL);
}

}  // namespace
