// The draft helper that pages call in every build, and signalling a process only while it is an
// unreaped child of ours.

#include "RowsFixtures.h"

#include "app/screens/home/ProfileActions.h"

#include "app/model/ProfileDraft.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here because POSIX leaves it to the program; it passes our environment on to the
// spawned process.
extern char** environ;

using namespace kestrine;
using namespace kestrine::testing;

TEST(LoadProfileDraft, RepeatedCallsRegisterOnceAndAnUnknownIdRegistersNothing)
{
    startRecords({ makeProfile(kIdA, "Alpha"), makeProfile(kIdB, "Beta") });
    // Kept so that the first load can be shown to register a new draft.
    auto before = resetProfileDraft();

    std::optional<Profile> first = loadProfileDraft(kIdA);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "Alpha");
    auto registered = globalInstance<ProfileDraft>();
    EXPECT_NE(registered, before);
    EXPECT_FALSE(registered->isNew);
    for (int build = 0; build < 5; ++build)
        EXPECT_EQ(loadProfileDraft(kIdA)->name(), "Alpha");
    // The comparison is of the record handle, not of its contents, so registering an equal draft
    // again would also fail.
    EXPECT_EQ(globalInstance<ProfileDraft>(), registered) << "every later build finds the draft";

    EXPECT_FALSE(loadProfileDraft("6E0C3F0A-5B1E-4E55-9C43-0D9D6B0EFFFF"));
    EXPECT_EQ(globalInstance<ProfileDraft>(), registered) << "an unknown id registers nothing";

    Profile fresh = startNewProfileDraft("My profile");
    auto newDraft = globalInstance<ProfileDraft>();
    // The new profile is not among the stored records, so only the draft can answer for its id.
    EXPECT_EQ(loadProfileDraft(fresh.id())->name(), "My profile") << "a new profile is found in the draft";
    EXPECT_EQ(globalInstance<ProfileDraft>(), newDraft);

    EXPECT_EQ(loadProfileDraft(kIdB)->name(), "Beta") << "another stored profile replaces the draft";
    EXPECT_NE(globalInstance<ProfileDraft>(), newDraft);
    appGlobals().resetForTesting();
}

namespace {

// Starts a direct child and returns its pid, or -1 on failure. posix_spawnp reports errors through
// its return value, so errno is not consulted.
pid_t spawnSleep()
{
    const char* argv[] = { "sleep", "30", nullptr };
    pid_t pid = -1;
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    return pid;
}

// A sleep in its own session whose parent has already exited, so it is not our child.
pid_t spawnForeignSleep()
{
    // The redirections keep the sleep from holding the pipe open. The shell prints the background
    // pid and exits at once, leaving the sleep without its parent.
    FILE* shell = popen("setsid sleep 30 >/dev/null 2>&1 < /dev/null & echo $!", "r");
    if (!shell)
        return -1;
    long pid = -1;
    if (std::fscanf(shell, "%ld", &pid) != 1)
        pid = -1;
    // Waits for the shell to end, so the sleep is already orphaned when its pid is returned.
    pclose(shell);
    return pid_t(pid);
}

// Signal 0 delivers nothing and only tests that the pid exists. EPERM also counts as running: the
// process is there, but we may not signal it.
bool processRunning(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

} // namespace

TEST(TerminateProcess, SignalsOnlyAChildOfOursThatWasNotReaped)
{
    pid_t child = spawnSleep();
    ASSERT_GT(child, 0);
    EXPECT_TRUE(terminateProcess(child));
    int status = 0;
    // Reaps the child, which gives its status here and frees its pid for reuse. The status must
    // show death by SIGTERM, not a normal exit.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(terminateProcess(child)) << "reaped: the pid may be another process's by now";

    pid_t foreign = spawnForeignSleep();
    ASSERT_GT(foreign, 0);
    // Checked first, so that finding it alive after the refused call means something.
    ASSERT_TRUE(processRunning(foreign));
    EXPECT_FALSE(terminateProcess(foreign));
    EXPECT_TRUE(processRunning(foreign)) << "a process that is not our child keeps running";
    ::kill(foreign, SIGKILL);

    // For kill, 0 addresses our own process group and -1 every process we may signal, so neither
    // may be passed on.
    EXPECT_FALSE(terminateProcess(0));
    EXPECT_FALSE(terminateProcess(-1));
}
