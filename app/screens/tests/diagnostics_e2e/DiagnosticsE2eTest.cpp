// The real kestrine on "/settings/diagnostics": two stored tunnel logs listed newest first by their
// titles, and "Delete all logs" confirmed leaving the log directory empty.

#include "app/screens/tests/support/AppDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kestrine::e2e;
namespace fs = std::filesystem;

namespace {

using DiagnosticsRoute = AppDriverTest;

} // namespace

// Starts the app in a real window on a prepared log directory and drives it through accessible
// nodes. The files must exist before startApp, as the page lists what it finds when it opens.
// After both buttons are invoked, the test polls the disk and then the list, since neither changes
// at the moment of the click.
TEST_F(DiagnosticsRoute, ListsTheLogsNewestFirstAndDeletesThemAllOnConfirmation)
{
    fs::path logs = fs::path(app().cacheDir()) / "kestrine/tunnel";
    fs::create_directories(logs);
    // The name is a time in microseconds since 1970: 1600000000000000 is 13 September 2020,
    // 12:26:40 UTC, hence the title looked up below. The temporary stream closes at the semicolon,
    // so the file is complete before the app starts.
    std::ofstream(logs / "1600000000000000.log") << "older\n";
    std::ofstream(logs / "1700000000000000.log") << "newer\n";
    app().startApp({ "/settings/diagnostics" });

    Node newer = app().findByName("Tue, Nov 14 22:13");
    Node older = app().findByName("Sun, Sep 13 12:26");
    ASSERT_TRUE(newer && older) << app().output();
    auto newerBox = newer.extents(), olderBox = older.extents();
    ASSERT_TRUE(newerBox && olderBox);
    // Index 1 is the vertical position, and a smaller value is higher up.
    EXPECT_LT((*newerBox)[1], (*olderBox)[1]) << "newest first";

    Node remove = app().findById("diagnostics/remove-logs");
    ASSERT_TRUE(remove) << app().output();
    ASSERT_TRUE(remove.invoke());
    Node confirm = app().findById("cv-control:Delete all logs");
    ASSERT_TRUE(confirm) << app().output();
    ASSERT_TRUE(confirm.invoke());
    // The directory itself has to survive the deletion, because is_empty throws on a missing path.
    EXPECT_TRUE(waitFor([&] { return fs::is_empty(logs); })) << app().output();
    EXPECT_TRUE(waitFor([&] { return !app().findByName("Tue, Nov 14 22:13", std::nullopt, std::chrono::milliseconds(200)); }))
        << "the list is read again";
}
