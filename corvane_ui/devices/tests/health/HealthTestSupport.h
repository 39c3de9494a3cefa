#pragma once
// Shared set-up of the device-health tests: a temporary HOME, every device slot reset, the virtual
// clock, and a small builder for fixture files.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/devices/DeviceBindings.h"
#include "corvane_ui/devices/tests/support/DeviceCalls.h"

#include <string>

#include <gtest/gtest.h>

namespace cv::testing {

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest() : m_home("cv-device-home") { m_env.set("HOME", m_home.path()); }
    void SetUp() override
    {
        NativeBindingRegistry::instance().clearForTesting();
        resetDeviceBindingsForTesting();
    }
    void TearDown() override
    {
        resetDeviceBindingsForTesting();
        NativeBindingRegistry::instance().clearForTesting();
    }
    std::string home() const { return m_home.path(); }
    std::string deviceFile(const std::string& name) const { return m_home.path() + "/.corvane/device/" + name; }

    TemporaryDirectory m_home;
    ScopedEnvironment m_env;
    ScopedVirtualScheduler m_loop;
};

} // namespace cv::testing
