// Two real processes: the first records a crash thrown inside a GLib callback, the next start
// uploads it to a loopback backend.

#include "CrashTestSupport.h"

#include "LoopbackServer.h"

#include "corvane_core/support/Files.h"
#include "corvane_core/support/Regex.h"

#include <glib.h>

using namespace cv;
using namespace cv::testing;
using cv::test::LoopbackServer;

namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

ProgramRun runProgram(const std::vector<std::string>& arguments, const std::string& crashDir)
{
    std::vector<std::string> argv { CV_CRASH_TWO_RUN };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    gchar** env = g_environ_setenv(g_get_environ(), "CORVANE_CRASH_DIR", crashDir.c_str(), true);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    ProgramRun run;
    if (g_spawn_sync(nullptr, args.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait, &error)) {
        run.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : (WIFEXITED(wait) ? WEXITSTATUS(wait) : -1);
        run.out = out ? out : "";
        run.err = err ? err : "";
    } else {
        run.err = error ? error->message : "spawn failed";
        g_clear_error(&error);
    }
    g_free(out);
    g_free(err);
    g_strfreev(env);
    return run;
}

std::string onlyRecord(const TempDir& dir)
{
    std::string found;
    for (const auto& name : dir.names())
        if (name.ends_with(".crash"))
            found = found.empty() ? name : "more than one";
    return found;
}

} // namespace

TEST(TwoRuns, FirstRunRecordsTheCrashTheNextUploadsIt)
{
    TempDir dir;
    ProgramRun first = runProgram({ "record" }, dir.path);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(first.out, "recorded 1\n");

    std::string installId = readText(dir / "install-id");
    EXPECT_TRUE(Regex("^[0-9a-f]{32}$").fullMatch(installId)) << installId;
    std::string recordName = onlyRecord(dir);
    ASSERT_TRUE(recordName.ends_with(".crash")) << recordName;
    std::string id = recordName.substr(0, recordName.size() - 6);
    EXPECT_EQ(fileMode(dir.path), 0700u);
    EXPECT_EQ(fileMode(dir / recordName), 0600u);
    EXPECT_EQ(fileMode(dir / "install-id"), 0600u);

    std::string text = readText(dir / recordName);
    auto report = decodeCrashRecord(text);
    ASSERT_TRUE(report) << text;
    EXPECT_EQ(report->id, id);
    EXPECT_EQ(report->kind, CVCrashKind::fatal);
    EXPECT_EQ(report->errorType, "StateError");
    EXPECT_EQ(report->message,
        "Bad state: session refresh failed for https://admin:[redacted]@backend.example/api with Bearer [redacted]");
    EXPECT_EQ(report->context.installId, installId);
    EXPECT_EQ(report->fingerprint.size(), 16u);
    ASSERT_EQ(report->breadcrumbs.size(), 1u);
    EXPECT_EQ(report->breadcrumbs[0].message, "token refresh retried with Bearer [redacted]");
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("abcdefgh12345678"), std::string::npos);
    bool thrower = false;
    for (const auto& frame : report->frames)
        thrower = thrower
            || (frame.function.find("refreshTheSession") != std::string::npos
                && frame.uri == std::optional<std::string>("corvane_core/tests/crashes/program/CrashTwoRun.cpp"));
    EXPECT_TRUE(thrower) << text;

    LoopbackServer server;
    server.answerAll({ 200, "{}", {} });
    ProgramRun second = runProgram({ "upload-stop", server.baseUrl() }, dir.path);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(second.out, "stopped after marking " + id + "\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/_corvane/crashes");
    EXPECT_EQ(requests[0].body, text);
    EXPECT_TRUE(fileExists(dir / (id + ".sent"))) << "the second run stopped between marking and deleting";
    EXPECT_EQ(fileMode(dir / (id + ".sent")), 0600u);

    ProgramRun third = runProgram({ "upload", server.baseUrl() }, dir.path);
    ASSERT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_EQ(third.out, "sent 0\n");
    EXPECT_EQ(server.requests().size(), 1u) << "a report marked sent is never sent again";
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "counts.json", "install-id" }));
    EXPECT_EQ(readText(dir / "install-id"), installId) << "the id survives the runs";
}

TEST(TwoRuns, AnUninterruptedUploadDeletesTheRecord)
{
    TempDir dir;
    ASSERT_EQ(runProgram({ "record" }, dir.path).status, 0);
    std::string recordName = onlyRecord(dir);
    std::string text = readText(dir / recordName);

    LoopbackServer server;
    server.answerAll({ 202, "", {} });
    ProgramRun second = runProgram({ "upload", server.baseUrl() }, dir.path);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(second.out, "sent 1\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, text);
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "counts.json", "install-id" }));

    server.answerAll({ 500, "", {} });
    ASSERT_EQ(runProgram({ "record" }, dir.path).status, 0);
    ProgramRun failing = runProgram({ "upload", server.baseUrl() }, dir.path);
    EXPECT_EQ(failing.out, "sent 0\n");
    EXPECT_EQ(onlyRecord(dir).ends_with(".crash"), true) << "a 500 keeps the record for the next start";
}
