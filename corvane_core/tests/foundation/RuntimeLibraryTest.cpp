#include "corvane_core/database/SqliteLibrary.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/RuntimeLibrary.h"
#include "corvane_core/transport/CurlLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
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
