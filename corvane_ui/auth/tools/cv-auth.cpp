// cv-auth: the session client from the shell, for checking it against a backend stand-in.
//   cv-auth [--api-base URL] sign-up EMAIL [NAME]   the password is read from standard input
//   cv-auth [--api-base URL] sign-in EMAIL          the password, then a code when one is asked for
//   cv-auth [--api-base URL] restore                the stored session, or "none"
//   cv-auth [--api-base URL] sessions               the account's sessions, one a line
//   cv-auth sign-out                                forgets the stored sign-in on this device
//   cv-auth [--api-base URL] guard LOCATION         the stored session restored, then the sign-in
//                                                   redirect of a protected location, or "stay"
// --api-base takes only http addresses on 127.0.0.1, localhost or [::1]; without it the compiled-in
// base address is used. The token store is the real one under HOME.

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Regex.h"
#include "corvane_core/support/TextTrim.h"
#include "corvane_core/transport/BackendApi.h"
#include "corvane_ui/auth/client/AuthFailures.h"
#include "corvane_ui/auth/client/SessionClient.h"
#include "corvane_ui/auth/client/SessionTokenStore.h"
#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/pages/AuthRules.h"

#include <glib.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace cv;

int usage()
{
    std::cerr << "usage: cv-auth [--api-base URL] sign-up EMAIL [NAME] | sign-in EMAIL | restore | sessions | sign-out | guard LOCATION\n";
    return 2;
}

// None when the address is an http address on a loopback host, else the reason.
std::optional<std::string> loopbackRefusal(const std::string& base)
{
    GError* error = nullptr;
    GUri* uri = g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        std::string reason = "--api-base is not an address: " + std::string(error ? error->message : base);
        if (error)
            g_error_free(error);
        return reason;
    }
    std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    bool userinfo = g_uri_get_userinfo(uri) != nullptr;
    std::string path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
    bool extra = g_uri_get_query(uri) || g_uri_get_fragment(uri);
    g_uri_unref(uri);
    if (scheme != "http")
        return "--api-base must be an http address";
    if (host != "127.0.0.1" && host != "localhost" && host != "::1")
        return "--api-base must name 127.0.0.1, localhost or [::1]";
    if (userinfo || extra || (!path.empty() && path != "/"))
        return "--api-base must be a bare address (scheme, host and port)";
    return std::nullopt;
}

std::optional<std::string> readLine()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Sends to the chosen base address instead of the compiled-in one.
CVAuthSender senderFor(std::optional<std::string> base)
{
    if (!base)
        return sendHttpRequest;
    return [base = *base](CVHttpRequest request) {
        std::string prefix = apiUrl("/");
        if (request.url.rfind(prefix, 0) == 0)
            request.url = apiUrlFor(base, "/" + request.url.substr(prefix.size()));
        return sendHttpRequest(std::move(request));
    };
}

Task<int> signInWithCode(std::shared_ptr<CVSessionClient> client, std::string email, std::string password)
{
    try {
        Task<CVAccount> signing = client->signIn(email, password);
        CVAccount account = co_await signing;
        std::cout << account.toString() << "\n";
        co_return 0;
    } catch (const CVMfaRequired&) {
    }
    std::optional<std::string> entry = readLine();
    std::string code = trimmedText(entry.value_or(""));
    bool isCode = Regex("\\d{6,8}").fullMatch(code);
    Task<CVAccount> submitting = client->submitSecondFactor(isCode ? std::optional(code) : std::nullopt,
        isCode || code.empty() ? std::nullopt : std::optional(code));
    CVAccount account = co_await submitting;
    std::cout << account.toString() << "\n";
    co_return 0;
}

Task<int> runCommand(std::shared_ptr<CVSessionClient> client, std::vector<std::string> args)
{
    const std::string& command = args[0];
    try {
        if (command == "sign-up" || command == "sign-in") {
            std::optional<std::string> password = readLine();
            if (!password) {
                std::cerr << "cv-auth: no password on standard input\n";
                co_return 1;
            }
            std::string email = trimmedText(args[1]);
            if (command == "sign-in") {
                Task<int> signing = signInWithCode(client, email, *password);
                co_return co_await signing;
            }
            Task<CVAccount> signing = client->signUp(email, *password, args.size() > 2 ? std::optional(args[2]) : std::nullopt);
            CVAccount account = co_await signing;
            std::cout << account.toString() << "\n";
            co_return 0;
        }
        if (command == "restore") {
            std::optional<CVSession> session;
            try {
                Task<std::optional<CVSession>> restoring = client->restore();
                session = co_await restoring;
            } catch (const std::exception& error) {
                std::cerr << errorText(error) << "\n";
            }
            std::cout << (session ? session->toString() : "none") << "\n";
            co_return 0;
        }
        if (command == "guard") {
            // An unreachable backend leaves the stored token in place; the guard then redirects.
            try {
                Task<std::optional<CVSession>> restoring = client->restore();
                co_await restoring;
            } catch (const std::exception&) {
            }
            CV::Auth::client() = client;
            cv::ui::RouteState state;
            state.location = cv::ui::CVLocation(args[1]);
            state.path = state.location.path();
            Task<std::optional<std::string>> guarding = cv::ui::requireSignIn(state);
            std::optional<std::string> redirect = co_await guarding;
            std::cout << redirect.value_or("stay") << "\n";
            co_return 0;
        }
        if (command == "sessions") {
            Task<std::optional<CVSession>> restoring = client->restore();
            co_await restoring;
            Task<std::vector<CVSession>> listing = client->listSessions();
            for (const auto& session : co_await listing)
                std::cout << session.toString() << "\n";
            co_return 0;
        }
        Task<void> signingOut = client->signOutLocally();
        co_await signingOut;
        co_return 0;
    } catch (const std::exception& error) {
        std::cerr << errorText(error) << "\n";
        co_return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> base;
    if (args.size() >= 2 && args[0] == "--api-base") {
        base = args[1];
        args.erase(args.begin(), args.begin() + 2);
        if (auto refusal = loopbackRefusal(*base)) {
            std::cerr << "cv-auth: " << *refusal << "\n";
            return 2;
        }
    }
    if (args.empty())
        return usage();
    const std::string& command = args[0];
    bool known = ((command == "sign-up" && (args.size() == 2 || args.size() == 3)) || (command == "sign-in" && args.size() == 2) || (command == "guard" && args.size() == 2) ||
        ((command == "restore" || command == "sessions" || command == "sign-out") && args.size() == 1));
    if (!known)
        return usage();

    auto client = std::make_shared<CVSessionClient>(CVSessionTokenStore::create(), nullptr, senderFor(base));
    Task<int> running = runCommand(client, args);
    while (!running.isDone())
        g_main_context_iteration(nullptr, TRUE);
    return running.result();
}
