#pragma once
// Stack texts split into frames, the fingerprint that groups reports of one fault, and crash ids.

#include "corvane_core/crashes/CrashReport.h"

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// The one frame pattern: "#N function (uri[:line[:column]])".
inline constexpr std::string_view kCrashFramePattern = R"(^#\d+\s+(.*?)\s+\((.*?)(?::(\d+))?(?::(\d+))?\)\s*$)";

// Splits at "\n" and trims each line; empty lines and lines starting with "<" are skipped. A line
// the pattern matches gives function, uri, line and column; any other line is a frame whose
// function is the whole line.
std::vector<CrashFrame> parseStackFrames(std::string_view stackText);

// Frames whose uri starts with one of these are the framework's, the runtime's or the test
// framework's; a fingerprint is taken over the other frames when there are any.
inline constexpr std::array<std::string_view, 19> kCrashFrameworkPrefixes {
    "/usr/include/c++/", // the C++ runtime's templates, inlined into our code
    "libstdc++.so", // the C++ runtime
    "libc.so", // the C library
    "libgtk-3.so", // the UI toolkit
    "libglib-2.0.so", // the toolkit's main loop
    "corvane_core/", // the framework: core
    "corvane_ui/", // the framework: view layer and desktop services
    "/usr/include/gtest/", // the test framework
    "/usr/include/gmock/", // its matchers
    "jvm:java.", "jvm:javax.", "jvm:android.", "jvm:androidx.", "jvm:com.android.", "jvm:dalvik.", "jvm:libcore.",
    "jvm:kotlin.", "jvm:kotlinx.",
    "jvm:com.corvane.", // the framework's own JNI package
};

// The error type, then "<uri>#<function>" for each of the first 5 non-framework frames (all frames
// when every frame is the framework's), joined with "\n".
std::string crashFingerprintText(std::string_view errorType, const std::vector<CrashFrame>& frames);

// Two FNV-1a 32-bit hashes (offset bases 0x811c9dc5 and 0x01234567) over the text's UTF-16 code
// units, low byte first, as 16 lower-case hexadecimal digits. Malformed UTF-8 counts as U+FFFD.
std::string crashFingerprint(std::string_view text);

// "<microseconds since the epoch, hex>-<per-process sequence, hex>-<4 hex>-<4 hex>".
std::string newCrashId(SystemTime time, std::mt19937_64& random);
// With a process-wide generator.
std::string newCrashId(SystemTime time);

} // namespace cv
