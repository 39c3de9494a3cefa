#pragma once
// The fixture of the window-method suites (the plain display and the one with a window manager): the
// table loaded on the test's display and one-call helpers.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/desktop/tests/support/DesktopHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace cv::testing {

class WindowMethods : public DesktopTest {
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(loadTableOnDisplay());
    }

    static Task<Value> call(const char* method, Value argument = Value::object())
    {
        return callNativeBinding<Value>(method, std::move(argument));
    }

    static Value answer(const char* method, Value argument = Value::object())
    {
        auto task = call(method, std::move(argument));
        EXPECT_TRUE(runUntilDone(task));
        return task.result();
    }

    static std::string failure(const char* method, Value argument)
    {
        auto task = call(method, std::move(argument));
        EXPECT_TRUE(runUntilDone(task));
        return failureOf(task);
    }
};

} // namespace cv::testing
