/*
 * Checks what the account hooks do once installed in a run: they set up a session client, a
 * provider over that client and the registered step-up prompt, and restore a session on request.
 */
#include "../AuthTestSupport.h"

#include "corvane_ui/auth/client/AccountBootstrap.h"

namespace cv::testing {
namespace {

class AccountBootstrap : public AuthFixture {
protected:
    ~AccountBootstrap() override
    {
        // The facade's state and the registered prompt outlive the fixture, so both are cleared; a
        // later test in this process would otherwise start with them.
        CV::Auth::resetForTesting();
        registerStepUpPrompt({});
    }
};

// The two prompts answer differently, so awaiting the installed one tells which it is.
Task<bool> yes() { co_return true; }
Task<bool> no() { co_return false; }

TEST_F(AccountBootstrap, InstallsTheClientAProviderAndARegisteredPromptOnlyWhenNoneIsSet)
{
    CVRunHooks hooks;
    installAccountHooks(hooks);
    registerStepUpPrompt(yes);
    std::vector<std::optional<std::string>> seen;
    hooks.initAccounts([&](std::optional<std::string> token) { seen.push_back(token); });
    ASSERT_TRUE(CV::Auth::client());
    auto* provider = dynamic_cast<CVSessionAuthProvider*>(CV::Auth::provider().get());
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->client(), CV::Auth::client());
    ASSERT_TRUE(CV::Auth::stepUpPrompt());
    EXPECT_TRUE(await(CV::Auth::stepUpPrompt()()));

    // A prompt already set stays.
    CV::Auth::stepUpPrompt() = no;
    // `yes` is still registered during this second call, so an answer of false shows that `no` was
    // not replaced.
    hooks.initAccounts([](std::optional<std::string>) { });
    EXPECT_FALSE(await(CV::Auth::stepUpPrompt()()));

    // The restore hook restores through the installed client and the callback; no stored token, no request.
    await(hooks.restoreSession());
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(CV::Auth::client()->currentSession());
}

} // namespace
} // namespace cv::testing
