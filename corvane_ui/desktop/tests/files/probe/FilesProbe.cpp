// A process of the desktop-files tests, copied into oddly named folders: registers the login-item and
// association methods, calls each METHOD JSON pair in order and prints each answer as one JSON line.
// A failure prints "error: <text>" on stderr and exits 1.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/Associations.h"
#include "corvane_ui/desktop/LoginItem.h"

#include <cstdio>

int main(int argc, char** argv)
{
    cv::registerAssociationBindings();
    cv::registerLaunchAtLoginBindings();
    for (int i = 1; i + 1 < argc; i += 2) {
        try {
            const cv::NativeBindingHandler* handler = cv::NativeBindingRegistry::instance().find(argv[i]);
            if (!handler)
                throw cv::nativeBindingNotRegistered(argv[i]);
            cv::Task<cv::Value> call = cv::detail::invokeNativeBinding(*handler, cv::parseValue(argv[i + 1]));
            cv::iterateMainContextUntil([&] { return call.isDone(); });
            std::printf("%s\n", cv::dumpValue(call.result()).c_str());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "error: %s\n", cv::errorText(error).c_str());
            return 1;
        }
    }
    return 0;
}
