// kestrine-model wg …: the WireGuard configuration check.

#include "app/model/tools/ModelCli.h"

#include "app/model/Localization.h"
#include "app/model/WireGuard.h"

#include "corvane_core/support/Value.h"

#include <cstdio>

namespace kestrine::cli {

namespace {

// CONFIG.json holds the configuration map, or a whole module ({"type", "value": {"configuration"}}).
int wgCheck(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: kestrine-model wg check CONFIG.json\n");
        return 2;
    }
    cv::Value document = cv::parseValue(readTextFile(arguments[0]));
    // Points into document and copies nothing, so document has to outlive it. The default is the
    // whole file.
    const cv::Value* configuration = &document;
    // Each test guards the next: a key is looked up only in something known to be an object.
    // {"value": {"configuration": {…}}} selects the inner map, and any other shape is taken as the
    // configuration itself.
    if (document.is_object() && document.contains("value") && document["value"].is_object()
        && document["value"].contains("configuration"))
        configuration = &document["value"]["configuration"];
    // Catches both a file whose top level is an array, say, and a module whose "configuration" is
    // null.
    if (!configuration->is_object()) {
        std::fprintf(stderr, "kestrine-model: %s holds no configuration map\n", arguments[0].c_str());
        return 1;
    }
    // Selects the environment's locale before any issue text is produced.
    resolveAppLocale();
    WireGuardIssues issues = validateWireGuard(configuration);
    for (const auto& [key, issue] : issues)
        std::printf("%s: %s %s\n", key.c_str(), enumName(issue.kind).c_str(), issue.message().c_str());
    if (issues.empty())
        std::printf("no issues\n");
    // Found issues give 1, so a script can test the result without reading the output; an unusable
    // file also gives 1.
    return issues.empty() ? 0 : 1;
}

const RegisterCommand wgCheckCommand { { "wg check", "CONFIG.json", "check a WireGuard configuration; prints its issues in check order",
    wgCheck } };

} // namespace

} // namespace kestrine::cli
