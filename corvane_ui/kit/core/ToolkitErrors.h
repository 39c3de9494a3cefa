#pragma once
// The toolkit error hook: where failures inside the view layer go (a build that throws, a state's
// lifecycle callback, a frame callback, a GTK signal handler behind the firewall). The boot and the
// crash reporter chain themselves in front of it.

#include <exception>
#include <functional>
#include <string>

namespace cv::ui {

struct ToolkitErrorDetails {
    std::exception_ptr error;
    // The stack where the error was made (framework errors), else where it was reported.
    std::string stack;
    // What was going on, e.g. "building HomeStatus".
    std::string context;
    std::string library = "view layer";
    // A silent report is logged but not taken as fatal by the crash reporter.
    bool silent = false;

    // The error's text form (errorText).
    std::string text() const;
};

using ToolkitErrorHook = std::function<void(const ToolkitErrorDetails&)>;

// Installs the hook and answers the one it replaces (empty when none was installed).
ToolkitErrorHook setToolkitErrorHook(ToolkitErrorHook hook);
// Hands a report to the hook; without a hook it is printed to stderr. Never throws.
void reportToolkitError(const ToolkitErrorDetails& details) noexcept;
void reportToolkitError(std::exception_ptr error, std::string context) noexcept;

// Runs fn; anything it throws goes to reportToolkitError with the context. Never throws.
template<typename F>
void guardToolkitCallback(const char* context, F&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
        reportToolkitError(std::current_exception(), context);
    }
}

} // namespace cv::ui
