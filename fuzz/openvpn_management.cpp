// The helper's reader of openvpn's management interface. The input is a user name line, a password
// line, then what openvpn sends. Every command the helper answers with is one line without control
// characters, the credentials read back exactly from their quoted words, and only checked values come
// out of a push reply.

#include "fuzz/FuzzCheck.h"

#include "standins/tunnel-helper/src/OpenVpnManagement.h"
#include "standins/tunnel-helper/src/TunnelPlan.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kestrine::helper;
using cv::fuzz::check;
using cv::fuzz::fail;
using cv::fuzz::hasControl;
using cv::fuzz::shown;


// A secret as the planner admits it: at most 1024 bytes, no control character.
std::string admitted(std::string_view text, const char* fallback)
{
    return text.size() <= 1024 && !hasControl(text) ? std::string(text) : std::string(fallback);
}

// The word after `prefix` in a command: a quoted word with backslash escapes, to the end of the line.
std::string unquoted(std::string_view command, std::string_view prefix)
{
    check(command.starts_with(prefix), "a credentials command starts with its keyword", shown(command));
    std::string_view rest = command.substr(prefix.size());
    check(rest.size() >= 2 && rest.front() == '"' && rest.back() == '"', "a credential is one quoted word", shown(command));
    rest = rest.substr(1, rest.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\') {
            check(i + 1 < rest.size(), "an escape in a credential is complete", shown(command));
            out += rest[++i];
        } else {
            check(rest[i] != '"', "a quote in a credential is escaped", shown(command));
            out += rest[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto input = cv::fuzz::inputLines(std::string_view(reinterpret_cast<const char*>(data), size), true);
    std::string username = admitted(input.size() > 0 ? input[0] : "", "user");
    std::string password = admitted(input.size() > 1 ? input[1] : "", "secret");
    OpenVpnManagement management(username, password);
    for (const auto& command : management.start().commands)
        check(!hasControl(command), "a start command is one line");

    static const std::set<std::string> failures { codes::authenticationFailed, codes::tlsHandshakeFailed,
        codes::serverUnreachable, codes::interfaceSetupFailed };
    for (std::size_t i = 2; i < input.size(); ++i) {
        auto step = management.receive(input[i]);
        for (const auto& command : step.commands) {
            check(!hasControl(command), "a management command is one line without control characters", shown(command));
            if (command.starts_with("username "))
                check(unquoted(command, "username \"Auth\" ") == username, "the user name reads back exactly", shown(command));
            else if (command.starts_with("password "))
                check(unquoted(command, "password \"Auth\" ") == password, "the password reads back exactly");
            else
                check(command == "hold release", "the helper sends only its own commands", shown(command));
        }
        if (step.status)
            check(*step.status == "connecting" || *step.status == "connected", "a status is connecting or connected", *step.status);
        if (step.failure)
            check(failures.count(*step.failure), "a failure is one of the management codes", *step.failure);
        for (const auto& server : step.pushedDnsServers)
            check(parseIpAddress(server.text()) == server, "a pushed DNS server is an address", server.text());
        for (const auto& domain : step.pushedDomains)
            check(isDomainName(domain) && !hasControl(domain), "a pushed domain is a name", shown(domain));
        check(management.connected() || !step.status || *step.status != "connected", "connected is reported only when connected");
    }
    std::string quoted = managementQuoted(password);
    check(unquoted("w " + quoted, "w ") == password, "managementQuoted reads back");
    return 0;
}
