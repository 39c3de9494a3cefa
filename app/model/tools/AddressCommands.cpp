// kestrine-model ip …: addresses, subnets and rule entries as the editors and checks read them.

#include "app/model/tools/ModelCli.h"

#include "app/model/HostLookup.h"
#include "app/model/IPAddress.h"
#include "app/model/RuleEntry.h"

#include "corvane_core/support/Errors.h"

#include <cstdio>

namespace kestrine::cli {

namespace {

// Four subcommands that each take one argument, hand it to the model's parsers or host lookup, and
// print the result to standard output. The dispatcher has already removed the command words, so
// arguments[0] is the user's own text. A wrong argument count goes through usageError and exits
// with 2, while text that a parser refuses goes through rejected and exits with 1. The constants
// at the end put the handlers into the command table during static initialization, before main
// runs.
int rejected(const std::string& what, const std::string& text)
{
    std::fprintf(stderr, "kestrine-model: not %s: \"%s\"\n", what.c_str(), text.c_str());
    return 1;
}

int ipCanon(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return usageError("ip canon ADDRESS[/PREFIX]");
    const std::string& text = arguments[0];
    if (text.find('/') == std::string::npos) {
        auto address = parseIPAddress(text);
        if (!address)
            return rejected("an IP address", text);
        std::printf("%s\n", formatIpAddress(*address).c_str());
        return 0;
    }
    auto subnet = parseIPSubnet(text);
    if (!subnet)
        return rejected("an IP subnet", text);
    std::printf("%s\n", subnet->text().c_str());
    return 0;
}

int ipClassify(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return usageError("ip classify TEXT");
    auto classified = classifyAddress(arguments[0]);
    if (!classified)
        return rejected("an address", arguments[0]);
    // Two levels of optional meet here: no classification at all has already ended with exit 1,
    // while a classification without a family prints "none" and still succeeds.
    std::printf("family: %s\n", classified->family ? enumName(*classified->family).c_str() : "none");
    // A text that is no CIDR is a result here and not an error: the line reads "cidr: none" and
    // the exit code stays 0.
    auto cidr = parseCidr(arguments[0]);
    std::printf("cidr: %s\n", cidr ? cidr->toText().c_str() : "none");
    return 0;
}

int ipRule(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return usageError("ip rule ENTRY");
    auto entry = parseRuleEntry(arguments[0]);
    if (!entry)
        return rejected("an IP, subnet or domain", arguments[0]);
    std::printf("%s %s\n", entry->isDomain() ? "domain" : "subnet", entry->text().c_str());
    return 0;
}

int ipLookup(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
        return usageError("ip lookup HOST");
    // waitFor blocks on the main loop until the lookup is done. An empty answer prints nothing and
    // still exits with 0.
    for (const auto& address : waitFor(resolveHostAddresses(arguments[0])))
        std::printf("%s\n", address.c_str());
    return 0;
}

const RegisterCommand canonCommand { { "ip canon", "ADDRESS[/PREFIX]",
    "Prints the canonical text of an address or subnet (IPv6 with \"::\" compression).", ipCanon } };
const RegisterCommand classifyCommand { { "ip classify", "TEXT",
    "Prints the address family of a text and how it reads as a CIDR.", ipClassify } };
const RegisterCommand ruleCommand { { "ip rule", "ENTRY", "Reads a rule-group entry: a subnet or a domain.", ipRule } };
const RegisterCommand lookupCommand { { "ip lookup", "HOST",
    "Looks a host up as rule groups do (system resolver, 5 s limit) and prints its addresses.", ipLookup } };

} // namespace

} // namespace kestrine::cli
