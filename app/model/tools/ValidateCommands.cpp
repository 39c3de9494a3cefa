// kestrine-model validate …: the profile editor's save checks on a profile document.

#include "app/model/tools/ModelCli.h"

#include "app/model/Localization.h"
#include "app/model/Profile.h"
#include "app/model/ProfileValidation.h"

#include <cstdio>

namespace kestrine::cli {

namespace {

// The module checks of every module in document order, then validateProfile, in English. Prints
// "ok" (exit 0), or the first problem and its message (exit 1):
//     module <id> <type name>: <message>
//     <kind> [<id>,…]: <message>
int validate(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: kestrine-model validate PROFILE.json\n");
        return 2;
    }
    Profile profile = parseProfile(readTextFile(arguments[0]));
    resolveAppLocale({ "en" });

    if (auto failure = checkProfileModules(profile)) {
        std::printf("module %s %s: %s\n", failure->moduleId.c_str(), failure->moduleName.c_str(), failure->message.c_str());
        return 1;
    }
    if (auto problem = validateProfile(profile)) {
        std::string ids;
        for (const auto& id : problem->moduleIds)
            ids += (ids.empty() ? " " : ",") + id;
        std::printf("%s%s: %s\n", enumName(problem->kind).c_str(), ids.c_str(), problem->message().c_str());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}

const RegisterCommand validateCommand { { "validate", "PROFILE.json",
    "Runs the profile editor's save checks (module checks, then the profile check); prints ok or the first problem.",
    validate } };

} // namespace

} // namespace kestrine::cli
