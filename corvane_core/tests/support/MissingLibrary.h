#pragma once
// Runs one test of this executable again in a child process for which a library opened on first use
// cannot be loaded: a folder first on LD_LIBRARY_PATH holds an empty file of the library's soname, so
// the dynamic loader itself refuses it. The child test runs only there (missingLibraryInChild()).

#include "corvane_core/tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace cv::testing {

inline constexpr const char* kMissingLibraryVariable = "CV_TEST_MISSING_LIBRARY";

// The soname this child runs without; none in an ordinary run.
inline std::optional<std::string> missingLibraryInChild()
{
    const char* value = std::getenv(kMissingLibraryVariable);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

struct ChildRun {
    int status = -1;
    std::string output;
};

// Runs the shell command line in a child without the library; answers its exit status and its
// output (standard output and error together).
inline ChildRun runCommandWithoutLibrary(const std::string& soname, const std::string& commandLine)
{
    TemporaryDirectory folder("cv-missing-library");
    std::ofstream(folder / soname).close();
    std::string path = folder.path();
    if (const char* previous = std::getenv("LD_LIBRARY_PATH"); previous && *previous)
        path += std::string(":") + previous;
    std::string command = "LD_LIBRARY_PATH='" + path + "' " + kMissingLibraryVariable + "='" + soname + "' " + commandLine + " 2>&1";
    ChildRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> chunk {};
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        run.output.append(chunk.data(), n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs the test named by the filter in a child without the library: this executable again.
inline ChildRun runWithoutLibrary(const std::string& soname, const std::string& testFilter)
{
    return runCommandWithoutLibrary(soname, "/proc/" + std::to_string(getpid()) + "/exe --gtest_filter='" + testFilter + "'");
}

} // namespace cv::testing
