#pragma once
// Small helpers of the tests that go through the driver: a file's text, a bare xdotool run.

#include "corvane_core/tests/support/TestFiles.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrine::e2e {

// The whole text of a file; empty when it cannot be read.
using cv::testing::readText;

// Runs xdotool with the arguments on the current display and waits for it (no window is focused first).
inline void xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, nullptr));
}

} // namespace kestrine::e2e
