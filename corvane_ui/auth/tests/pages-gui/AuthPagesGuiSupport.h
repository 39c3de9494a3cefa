#pragma once
// The account pages in a real window against the in-process stand-in backend: a temporary home with
// the key-file store, the client installed in CV::Auth, the application's auth locations, and
// helpers that find fields, read their texts and fill them.

#include "BackendStandin.h"
#include "Crypto.h"
#include "TestApiBase.h"

#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/auth/client/AuthFacade.h"
#include "corvane_ui/auth/client/AuthFailures.h"
#include "corvane_ui/auth/client/SessionTokenStore.h"
#include "corvane_ui/auth/pages/AuthRules.h"
#include "corvane_ui/auth/pages/AuthScreens.h"
#include "corvane_ui/auth/pages/AuthViews.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/core/Navigation-private.h"
#include "corvane_ui/navigation/core/Navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace cv::testing {

using namespace cv::ui;

inline GtkWidget* findNamedUnder(GtkWidget* widget, const std::string& name)
{
    if (!widget)
        return nullptr;
    if (gtk_widget_get_name(widget) == name)
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c && !found; c = c->next)
            found = findNamedUnder(GTK_WIDGET(c->data), name);
        g_list_free(children);
    }
    return found;
}

// Every label text under the widget, in tree order.
inline std::vector<std::string> labelsUnder(GtkWidget* widget)
{
    std::vector<GtkWidget*> labels;
    if (widget)
        collectWidgetsOfType(widget, GTK_TYPE_LABEL, labels);
    std::vector<std::string> texts;
    for (GtkWidget* label : labels)
        texts.push_back(gtk_label_get_text(GTK_LABEL(label)));
    return texts;
}

inline bool contains(const std::vector<std::string>& texts, const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); }

// Answers every request from the queue; an empty queue holds the request until release().
class HeldSender {
public:
    CVAuthSender sender()
    {
        auto self = m_state;
        return [self](CVHttpRequest) { return respond(self); };
    }
    void answer(int status, std::string body) { m_state->answers.push_back({ status, std::move(body), {} }); }
    // How many requests were sent.
    int sent() const { return m_state->sent; }
    void release(int status, std::string body)
    {
        auto held = std::exchange(m_state->held, {});
        for (auto& completer : held)
            completer.complete(CVHttpResponse { status, body, {} });
    }

private:
    struct State {
        std::deque<CVHttpResponse> answers;
        std::vector<Completer<CVHttpResponse>> held;
        int sent = 0;
    };
    static Task<CVHttpResponse> respond(std::shared_ptr<State> state)
    {
        ++state->sent;
        if (!state->answers.empty()) {
            CVHttpResponse response = state->answers.front();
            state->answers.pop_front();
            co_return response;
        }
        Completer<CVHttpResponse> completer;
        state->held.push_back(completer);
        co_return co_await completer;
    }
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class AuthPagesTest : public ::testing::Test {
protected:
    AuthPagesTest()
    {
        env.set("HOME", home.path());
        env.unset("USERPROFILE");
        // No session bus, nor one autolaunched on the display: the key-file store.
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
        backendstandin::BackendOptions options;
        options.control = true;
        standin.start(0, options);
        cv::test::setApiBaseUrlForTesting(standin.baseUrl());
        // 10 s into a TOTP step, so a code for the next step stays valid during the test.
        long long seconds = standin.nowMillis() / 1000;
        standin.setClockOffset((10 - seconds % 30 + 30) % 30);
        tester = std::make_unique<ViewTester>(Size { 900, 800 });
        client = std::make_shared<CVSessionClient>(CVSessionTokenStore::create(), nullptr);
        install(client);
        authLocations() = CVAuthLocations { .signInLocation = CVLocation("/login"), .signUpLocation = CVLocation("/sign-up"), .authRoutesRegistered = true };
    }
    ~AuthPagesTest() override
    {
        tester.reset();
        CV::Auth::resetForTesting();
        resetNavigationForTesting();
        authLocations() = CVAuthLocations {};
        cv::test::resetApiBaseUrlForTesting();
        standin.stop();
    }

    static void install(std::shared_ptr<CVSessionClient> c)
    {
        CV::Auth::client() = c;
        CV::Auth::provider() = std::make_shared<CVSessionAuthProvider>(c);
    }

    template<typename T>
    T await(Task<T> task)
    {
        for (int i = 0; i < 200 && !task.isDone(); ++i)
            tester->pump();
        return task.result();
    }

    // A router over plain pages, attached to CV.Navigation (the pages under test are mounted alone).
    std::shared_ptr<CVRouter> attachRouter()
    {
        std::vector<Route> routes;
        for (std::string path : { "/", "/login", "/sign-up", "/account/profile", "/settings" }) {
            Route route;
            route.path = path;
            route.builder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; };
            routes.push_back(route);
        }
        auto router = std::make_shared<CVRouter>(RouterSettings { .routes = routes,
            .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<CVBox>(CVBox::Fields {}), PageTransition::none() }; },
            .initialLocation = "/settings" });
        CVNavigation::attach(router);
        tester->settle();
        return router;
    }

    GtkWidget* entry(const std::string& key) const
    {
        std::vector<GtkWidget*> entries;
        collectWidgetsOfType(tester->require(key), GTK_TYPE_ENTRY, entries);
        return entries.empty() ? nullptr : entries.front();
    }
    void fill(const std::string& key, const std::string& text)
    {
        GtkWidget* field = entry(key);
        ASSERT_TRUE(field) << key;
        gtk_entry_set_text(GTK_ENTRY(field), text.c_str());
        tester->pump();
    }
    // The error line under a field, empty when there is none.
    std::string fieldError(const std::string& key) const
    {
        auto texts = labelsUnder(findNamedUnder(tester->require(key), "cv-field-error"));
        return texts.empty() ? "" : texts.front();
    }
    std::string noteText(const std::string& key) const
    {
        auto texts = labelsUnder(tester->find(key));
        return texts.empty() ? "" : texts.front();
    }
    std::vector<std::string> shownTexts() const { return labelsUnder(GTK_WIDGET(tester->window())); }
    void submit()
    {
        tester->tap("cv-auth-submit");
        settleRequests();
    }
    // Frames until no request runs (the answers come back from the stand-in's thread).
    void settleRequests()
    {
        for (int i = 0; i < 100; ++i) {
            tester->settle();
            if (!tester->find("cv-auth-submit-progress") && !tester->find("cv-signup-submit-progress"))
                break;
        }
        tester->settle();
    }

    std::string codeAt(const std::string& secret, long long offsetSeconds)
    {
        return backendstandin::totpCode(secret, standin.nowMillis() / 1000 + offsetSeconds);
    }
    // An account with the authenticator on (signed out on this device unless told); answers its secret.
    std::string accountWithAuthenticator(const std::string& email, bool signOut = true)
    {
        await(client->signUp(email, kPassword, std::nullopt));
        CVTotpEnrollment enrolment = await(client->startTotpEnrollment());
        await(client->confirmTotp(codeAt(enrolment.secret, 0)));
        if (signOut)
            await(client->signOutLocally());
        return enrolment.secret;
    }
    // The recorded bodies of requests to the path ("/api/auth/…").
    std::vector<Value> bodiesTo(const std::string& path) const
    {
        std::vector<Value> out;
        Value all = Value::parse(standin.requests().dump());
        for (const auto& entry : all)
            if (entry.value("path", "") == path)
                out.push_back(entry["body"]);
        return out;
    }

    static constexpr const char* kPassword = "correct horse 42";

    TemporaryDirectory home { "cv-auth-pages" };
    ScopedEnvironment env;
    backendstandin::BackendStandin standin;
    std::unique_ptr<ViewTester> tester;
    std::shared_ptr<CVSessionClient> client;
};

} // namespace cv::testing
