#pragma once
// Helpers the device tests share: calling a registered method, the text of its failure, and
// fixture files.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace cv::testing {

inline void writeFixtureFile(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readFixtureFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Calls a registered method and answers its result (the device methods answer at once).
inline Value callDeviceMethod(const std::string& name, Value argument = Value::object())
{
    return callNativeBinding<Value>(name, std::move(argument)).result();
}

// The text of the method's failure, or "(no failure)".
inline std::string deviceMethodFailure(const std::string& name, Value argument)
{
    try {
        callDeviceMethod(name, std::move(argument));
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return "(no failure)";
}

} // namespace cv::testing
