/*
 * Lets the core and the view layer share one error hook slot by wrapping each side's hook in an
 * adapter that copies the details across. The exchange installs the new hook and returns the
 * previous one in the core's type.
 */
#include "corvane_ui/kit/core/CoreToolkitErrors.h"

#include "corvane_ui/kit/core/ToolkitErrors.h"

namespace cv::ui {

namespace {

// A core hook installed in the view layer.
struct CoreHookInKit {
    CVToolkitErrorHook core;
    void operator()(const ToolkitErrorDetails& details) const
    {
        core(CVToolkitErrorDetails { .error = details.error, .stack = details.stack, .context = details.context, .silent = details.silent });
    }
};

// A view-layer hook handed to the core.
struct KitHookInCore {
    ToolkitErrorHook kit;
    void operator()(const CVToolkitErrorDetails& details) const
    {
        ToolkitErrorDetails converted;
        converted.error = details.error;
        converted.stack = details.stack;
        converted.context = details.context;
        converted.silent = details.silent;
        kit(converted);
    }
};

} // namespace

CVToolkitErrorHook exchangeCoreToolkitErrorHook(CVToolkitErrorHook hook)
{
    ToolkitErrorHook installed;
    // A view-layer hook coming back is unwrapped, so repeated exchanges do not stack adapters. An
    // empty hook leaves installed empty, which clears the slot.
    if (const auto* kit = hook.target<KitHookInCore>())
        installed = kit->kit;
    else if (hook)
        installed = CoreHookInKit { std::move(hook) };
    ToolkitErrorHook previous = setToolkitErrorHook(std::move(installed));
    if (!previous)
        return {};
    if (const auto* core = previous.target<CoreHookInKit>())
        return core->core;
    return KitHookInCore { std::move(previous) };
}

} // namespace cv::ui
