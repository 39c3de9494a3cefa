/*
 * Starts real /bin/sh children and checks how their arguments, output lines, exit status and
 * standard input come through. The tests iterate the default GLib main context by hand: an
 * asynchronous call on the child returns a task, and pumpUntil turns the loop until that task is
 * done or a long deadline passes. collectLines reads one stream to its end in the background, and
 * it is started ahead of the wait for finished(), which is held back until the output pipes close.
 */
#include "corvane_core/support/ChildProcess.h"

#include "corvane_core/support/Errors.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

using namespace cv;
using namespace std::chrono_literals;

namespace {

// Iterates the default main context until done() holds or the real deadline passes (a safety net
// only: every wait here ends long before it).
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(30))
{
    auto limit = std::chrono::steady_clock::now() + deadline;
    // The iteration below blocks until some source fires. This timer makes one fire every 5 ms, so
    // that done() and the deadline are looked at even when the child is silent.
    guint wake = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < limit)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(wake);
    return done();
}

void pumpFor(std::chrono::milliseconds duration)
{
    auto limit = std::chrono::steady_clock::now() + duration;
    pumpUntil([&] { return std::chrono::steady_clock::now() >= limit; }, duration + std::chrono::seconds(1));
}

template<typename T>
bool pumpUntilDone(cv::Task<T>& task)
{
    return pumpUntil([&] { return task.isDone(); });
}

template<typename T>
std::string failureText(cv::Task<T>& task)
{
    try {
        task.result();
    } catch (const std::exception& error) {
        return cv::errorText(error);
    }
    return "no error";
}

// The child is taken by value, so the coroutine keeps it alive while suspended. An empty optional
// marks the end of the stream; an empty line is a string, and reading goes on.
cv::Task<std::vector<std::string>> collectLines(std::shared_ptr<ChildProcess> child, bool standardError)
{
    std::vector<std::string> lines;
    for (;;) {
        auto next = standardError ? child->readStderrLine() : child->readStdoutLine();
        auto line = co_await next;
        if (!line)
            break;
        lines.push_back(*line);
    }
    co_return lines;
}

std::shared_ptr<ChildProcess> shell(const std::string& script, std::vector<std::string> arguments = {})
{
    ChildProcessOptions options;
    // With -c, sh takes the word after the script as $0, so the arguments appended next begin at
    // $1.
    options.argv = { "/bin/sh", "-c", script, "sh" };
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    return ChildProcess::start(std::move(options));
}

} // namespace

TEST(ChildProcess, PassesArgumentsVerbatimWithExtraEnvironment)
{
    ChildProcessOptions options;
    // Each word after "sh" comes back on a line of its own. If it passed through another shell on
    // the way, $HOME and * would be expanded and a;b taken apart.
    options.argv = { "/bin/sh", "-c", "printf '%s\\n' \"$@\"; printf 'extra=%s\\n' \"$KESTRINE_EXTRA\"; echo oops >&2; exit 7",
        "sh", "two words", "$HOME", "a;b", "*", "" };
    options.extraEnvironment = { { "KESTRINE_EXTRA", "x y" } };
    auto child = ChildProcess::start(std::move(options));
    auto out = collectLines(child, false);
    auto err = collectLines(child, true);
    auto finished = child->finished();
    ASSERT_TRUE(pumpUntilDone(finished));
    EXPECT_EQ(finished.result(), 7);
    EXPECT_EQ(out.result(), (std::vector<std::string> { "two words", "$HOME", "a;b", "*", "", "extra=x y" }));
    EXPECT_EQ(err.result(), std::vector<std::string> { "oops" });
}

TEST(ChildProcess, SplitsLinesAtEveryLineEndAndJoinsACrLfSplitAcrossReads)
{
    // "a\r" arrives on its own; its "\n" only after the test says go.
    auto child = shell("printf 'a\\r'; read go; printf '\\nb\\rc\\r\\n\\nlast'");
    auto out = collectLines(child, false);
    // Gives the shell time to send "a\r" alone, so that the carriage return ends one read and the
    // newline begins another.
    pumpFor(200ms);
    EXPECT_FALSE(out.isDone());
    cv::spawn(child->writeStdin("go\n"));
    ASSERT_TRUE(pumpUntilDone(out));
    // The late newline belongs to the carriage return before it and adds no line. The empty string
    // comes from the lone newline after c, and "last" is delivered at the end of the stream
    // without a line end.
    EXPECT_EQ(out.result(), (std::vector<std::string> { "a", "b", "c", "", "last" }));
}

TEST(ChildProcess, ExitStatusGivesSignalDeathsAs128PlusTheSignal)
{
    const std::vector<std::pair<std::string, int>> cases = {
        { "exit 0", 0 },
        { "exit 3", 3 },
        { "kill -TERM $$", 128 + SIGTERM },
        { "kill -KILL $$", 128 + SIGKILL },
    };
    for (auto& [script, expected] : cases) {
        SCOPED_TRACE(script);
        auto child = shell(script);
        auto status = child->exitStatus();
        ASSERT_TRUE(pumpUntilDone(status));
        EXPECT_EQ(status.result(), expected);
        EXPECT_TRUE(child->hasExited());
    }

    // exec puts sleep in the shell's place, so pid() is the process that gets the signal.
    auto sleeper = shell("exec sleep 30");
    EXPECT_GT(sleeper->pid(), 0);
    EXPECT_EQ(kill(sleeper->pid(), 0), 0);
    auto status = sleeper->exitStatus();
    sleeper->sendSignal(SIGTERM);
    ASSERT_TRUE(pumpUntilDone(status));
    EXPECT_EQ(status.result(), 128 + SIGTERM);
}

TEST(ChildProcess, WritesStandardInputInOrderAndCloses)
{
    auto child = shell("cat");
    auto out = collectLines(child, false);
    auto first = child->writeStdin("one\n");
    // More than a pipe usually holds, so this write has to wait for cat to read. The third write
    // and the close are queued meanwhile and must not overtake it.
    auto second = child->writeStdin(std::string(200000, 'x') + "\n");
    auto third = child->writeStdin("three\n");
    auto close = child->closeStdin();
    auto status = child->exitStatus();
    ASSERT_TRUE(pumpUntilDone(status));
    ASSERT_TRUE(pumpUntilDone(out));
    EXPECT_EQ(status.result(), 0);
    auto lines = out.result();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1].size(), 200000u);
    EXPECT_EQ(lines[2], "three");
    EXPECT_FALSE(first.hasError());
    EXPECT_FALSE(third.hasError());
    EXPECT_FALSE(close.hasError());

    auto late = child->writeStdin("four\n");
    ASSERT_TRUE(late.isDone());
    EXPECT_EQ(failureText(late), "Bad state: Standard input is closed");
}

TEST(ChildProcess, WritingToAChildThatIsGoneFailsTheWriteOnly)
{
    auto child = shell("exec 0<&-; exit 0");
    auto status = child->exitStatus();
    ASSERT_TRUE(pumpUntilDone(status));
    // The pipe has no reader left. The write must end as a failed task; SIGPIPE with its default
    // action would end the whole test process.
    auto write = child->writeStdin("anyone there?\n");
    ASSERT_TRUE(pumpUntilDone(write));
    EXPECT_TRUE(write.hasError());
}

TEST(ChildProcess, FinishedWaitsForTheOutputPipesToClose)
{
    // A background child keeps the output pipes open after the shell exits.
    auto child = shell("sleep 30 & echo $!; exit 0");
    auto first = child->readStdoutLine();
    ASSERT_TRUE(pumpUntilDone(first));
    int grandchild = std::stoi(first.result().value());
    auto out = collectLines(child, false);
    auto err = collectLines(child, true);
    auto status = child->exitStatus();
    auto finished = child->finished();
    ASSERT_TRUE(pumpUntilDone(status));
    pumpFor(100ms);
    EXPECT_FALSE(finished.isDone());
    // The sleeper held the last write ends of both pipes; with it gone they close. The status
    // stays that of the shell, 0.
    kill(grandchild, SIGKILL);
    ASSERT_TRUE(pumpUntilDone(finished));
    EXPECT_EQ(finished.result(), 0);
}

TEST(ChildProcess, AProgramThatCannotRunFailsTheStart)
{
    ChildProcessOptions options;
    options.argv = { "/nonexistent/kestrine-program", "--stdin" };
    // start() itself throws, so the caller gets no child whose exit status it would have to
    // interpret.
    try {
        ChildProcess::start(std::move(options));
        FAIL() << "started";
    } catch (const cv::StateError& error) {
        EXPECT_NE(error.message().find("/nonexistent/kestrine-program"), std::string::npos) << error.message();
    }
    EXPECT_THROW(ChildProcess::start({}), cv::ArgumentError);
}
