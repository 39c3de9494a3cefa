// The main of every test executable: GoogleTest with the test-environment switch set.
//
// An executable may carry the tests of several folders (one per CTest entry). CV_TEST_SOURCES names
// the folder whose tests this run is for, relative to the source tree (a compiler cache may leave
// file names relative, so a test's folder is matched by its end): only tests defined in a file
// directly in that folder run,
// still narrowed by any --gtest_filter or GTEST_FILTER (--gtest_list_tests lists just those).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// GoogleTest's wildcards: '*' any run of characters, '?' one character.
bool globMatches(std::string_view pattern, std::string_view text)
{
    size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool anyMatches(std::string_view patterns, std::string_view name)
{
    while (true) {
        const size_t colon = patterns.find(':');
        if (globMatches(patterns.substr(0, colon), name))
            return true;
        if (colon == std::string_view::npos)
            return false;
        patterns.remove_prefix(colon + 1);
    }
}

// GoogleTest's filter: positive patterns, then optionally '-' and negative ones.
bool filterMatches(std::string_view filter, std::string_view name)
{
    const size_t dash = filter.find('-');
    const std::string_view positive = dash == std::string_view::npos ? filter : filter.substr(0, dash);
    const bool included = positive.empty() ? true : anyMatches(positive, name);
    if (!included)
        return false;
    return dash == std::string_view::npos || !anyMatches(filter.substr(dash + 1), name);
}

std::string folderOf(std::string_view file)
{
    const size_t slash = file.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : file.substr(0, slash));
}

bool inFolder(std::string_view file, std::string_view folder)
{
    const std::string own = folderOf(file);
    if (own.size() < folder.size() || own.compare(own.size() - folder.size(), folder.size(), folder) != 0)
        return false;
    return own.size() == folder.size() || own[own.size() - folder.size() - 1] == '/';
}

// Narrows the filter to the tests of one folder; false when none of them is left.
bool selectFolder(std::string folder)
{
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    while (folder.starts_with("./"))
        folder.erase(0, 2);
    const std::string filter = GTEST_FLAG_GET(filter);
    std::string selected;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int i = 0; i < suite.total_test_count(); ++i) {
            const testing::TestInfo& info = *suite.GetTestInfo(i);
            const std::string name = std::string(suite.name()) + "." + info.name();
            if (!inFolder(info.file(), folder) || !filterMatches(filter, name))
                continue;
            if (!selected.empty())
                selected += ':';
            selected += name;
        }
    }
    if (selected.empty())
        return false;
    GTEST_FLAG_SET(filter, selected);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("CORVANE_TEST_MODE", "true", 0);
    testing::InitGoogleTest(&argc, argv);
    if (const char* folder = std::getenv("CV_TEST_SOURCES"); folder && *folder) {
        if (!selectFolder(folder)) {
            std::fprintf(stderr, "No test of %s matches the filter \"%s\".\n", folder, GTEST_FLAG_GET(filter).c_str());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
