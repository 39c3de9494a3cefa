#include "corvane_core/database/OfflineReplay.h"
#include "corvane_core/database/SqliteLibrary.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/RuntimeLibrary.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/support/MissingLibrary.h"
#include "corvane_core/transport/BackendApi.h"
#include "corvane_core/transport/CurlLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>

using namespace cv;

namespace {

std::string failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const StateError& error) {
        return error.message();
    }
    return "no error";
}

} // namespace

TEST(RuntimeLibraryTest, OpensALibraryAndResolvesItsFunctions)
{
    RuntimeLibrary library("libm.so.6");
    auto cosine = reinterpret_cast<double (*)(double)>(library.symbol("cos"));
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
}

TEST(RuntimeLibraryTest, AMissingLibraryOrFunctionIsAStateErrorThatNamesIt)
{
    auto missingLibrary = failureOf([] { RuntimeLibrary library("libcv-not-installed.so.7"); });
    EXPECT_EQ(missingLibrary.rfind("libcv-not-installed.so.7 cannot be loaded: ", 0), 0u) << missingLibrary;
    auto missingFunction = failureOf([] { RuntimeLibrary("libm.so.6").symbol("cv_no_such_function"); });
    EXPECT_EQ(missingFunction, "libm.so.6 has no function cv_no_such_function");
}

// The tables the program calls through: every function named is found in the library the build
// configured, so a feature's first call cannot fail on a misspelt name or a wrong soname.
TEST(RuntimeLibraryTest, TheProgramsTablesResolveEveryFunction)
{
    const CurlLibrary& curl = curlLibrary();
    EXPECT_NE(curl.curl_easy_setopt, nullptr);
    EXPECT_STREQ(curl.curl_easy_strerror(CURLE_OK), "No error");
    const SqliteLibrary& sqlite = sqliteLibrary();
    EXPECT_STREQ(sqlite.sqlite3_errstr(SQLITE_OK), "not an error");
    EXPECT_EQ(&curlLibrary(), &curl); // loaded once
}

namespace {

// The core's features over a library opened on first use, each run in a child for which the dynamic
// loader cannot load that library (an empty file of its soname first on LD_LIBRARY_PATH).
struct MissingLibraryCase {
    const char* feature;
    const char* soname;
};
constexpr MissingLibraryCase kCoreMissingLibraries[] = {
    { "backend request", "libcurl.so.4" },
    { "offline store", "libsqlite3.so.0" },
};

// The failure of the feature as the child meets it: the library's own error, or what else came.
std::string featureFailure(const std::string& soname, const std::string& folder)
{
    ScopedVirtualScheduler loop;
    try {
        if (soname.rfind("libcurl", 0) == 0) {
            Task<CVHttpResponse> posting = postJsonText("http://127.0.0.1:9/crashes", "{}");
            loop->runUntilIdle();
            posting.result();
        } else {
            (void)OfflineStore::openFile(folder + "/offline.db");
        }
    } catch (const LibraryUnavailableError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return "other: " + errorText(error);
    }
    return "no error";
}

} // namespace

TEST(RuntimeLibraryMissing, TheFeatureFailsWithTheLibrarysSentenceInTheChild)
{
    auto missing = cv::testing::missingLibraryInChild();
    const char* folder = std::getenv("CV_TEST_MISSING_FOLDER");
    if (!missing || !folder)
        GTEST_SKIP() << "runs in the child of RuntimeLibraryMissing.EachCoreFeatureWithoutItsLibrary";
    std::string failure = featureFailure(*missing, folder);
    EXPECT_EQ(failure.rfind(*missing + " cannot be loaded: ", 0), 0u) << failure;
}

TEST(RuntimeLibraryMissing, EachCoreFeatureWithoutItsLibrary)
{
    cv::testing::TemporaryDirectory folder("cv-missing-core");
    // A store file that is already there stays as it is.
    std::ofstream(folder / "offline.db") << "stored rows";
    cv::testing::ScopedEnvironment environment;
    environment.set("CV_TEST_MISSING_FOLDER", folder.path());
    for (const auto& c : kCoreMissingLibraries) {
        SCOPED_TRACE(c.feature);
        auto child = cv::testing::runWithoutLibrary(c.soname, "RuntimeLibraryMissing.TheFeatureFailsWithTheLibrarysSentenceInTheChild");
        EXPECT_EQ(child.status, 0) << child.output;
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("Uncaught"), std::string::npos) << child.output;
        std::ifstream in(folder / "offline.db");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "stored rows");
    }
}
