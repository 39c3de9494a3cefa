// The profile document import: parseProfile is the gate for documents from outside. What passes it
// must be readable by every accessor and check without an exception, and its JSON must pass the gate
// again as the same document; what fails it fails as a FormatError.

#include "fuzz/FuzzCheck.h"

#include "app/model/Profile.h"
#include "app/model/ProfileValidation.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <exception>
#include <string>

namespace {

using namespace kestrine;
using cv::fuzz::check;
using cv::fuzz::fail;
using cv::fuzz::shown;

void readAll(const Profile& profile)
{
    check(!profile.id().empty(), "a profile that passes the gate has an id");
    (void)profile.name();
    auto modules = profile.modules();
    auto active = profile.activeModulesIds();
    for (const auto& id : active)
        check(profile.isModuleActive(id), "an active id is active");
    (void)profile.firstActiveTunnelModule();
    (void)profile.disconnectsOnSleep();
    (void)profile.includesAllNetworks();
    (void)profile.ruleGroupIds();
    (void)activeOnDemandModule(profile);
    (void)validateProfile(profile);
    for (const auto& module : modules) {
        // The gate takes any text as a module's id (an empty one too); it reads back as written.
        const cv::Value* id = cv::findMember(module.json().at("value"), "id");
        check(id && id->is_string() && module.id() == id->get<std::string>(), "a module's id is its value's id");
        if (module.type() == kWireGuardModuleType)
            (void)wireGuardModuleProblem(module);
    }

    Profile copy = profile.duplicate("Copy");
    check(copy.id() != profile.id(), "a duplicate has a fresh id");
    check(copy.modules().size() == modules.size(), "a duplicate keeps every module");
    // A duplicate stays a document the gate accepts.
    (void)profileFromJson(copy.json());
    (void)profile.withBehavior(true, false);
    (void)profile.withRuleGroupIds({ "A", "B", "A" });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Profile> profile;
    try {
        profile = parseProfile(text);
    } catch (const cv::FormatError&) {
        return 0;
    } catch (const std::exception& error) {
        fail("parseProfile fails only with a FormatError", std::string(error.what()) + "\n  " + shown(text));
    }
    try {
        readAll(*profile);
        std::string dumped = cv::dumpValue(profile->json());
        Profile again = parseProfile(dumped);
        check(again.json() == profile->json(), "a profile's JSON reads back as the same document", shown(dumped));
    } catch (const std::exception& error) {
        fail("a profile that passes the gate reads without an exception", std::string(error.what()) + "\n  " + shown(text));
    }
    return 0;
}
