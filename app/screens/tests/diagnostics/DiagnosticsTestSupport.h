#pragma once
// What the diagnostics and log page tests share: the helper sandbox (fake pkexec and helpers first
// on PATH, the cache directory of the tunnel logs), the stand-in engine for the tunnel controller,
// the app-wide records in memory, and the two pages on a navigator in page shells.

#include "app/screens/controls/Dialogs.h"
#include "app/screens/routes/AppTheme.h"
#include "app/screens/settings/DiagnosticsPage.h"
#include "app/screens/settings/LogPage.h"
#include "app/screens/tests/controls/ControlsTestSupport.h"
#include "app/screens/tests/settings/FakeOpener.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/AppPreferences.h"
#include "app/model/DocumentStore.h"
#include "app/model/Localization.h"
#include "app/model/ProfilesState.h"
#include "app/model/TunnelState.h"
#include "app/tunnel/LinuxTunnelController.h"
#include "app/tunnel/tests/fixtures/HelperFixture.h"

#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Semantics.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/core/RouteParameterScope.h"
#include "corvane_ui/navigation/gtk/Navigator.h"
#include "corvane_ui/navigation/gtk/PageShell.h"

#include <gtest/gtest.h>

namespace kestrine::testing {

// Before GIO first reads the desktop's application folders.
inline const FakeOpener& mailOpener()
{
    // Built at the first call and kept until the process ends, so later tests reuse the same
    // opener.
    static const FakeOpener opener({ "mailto" });
    return opener;
}

// Whether the diagnostics page is in the tree (a test takes it away under an open dialog).
struct DiagnosticsShown {
    static constexpr std::string_view kRecordName = "DiagnosticsShown";
    bool shown = true;
};

class DiagnosticsScreens : public HelperSandbox {
protected:
    void SetUp() override
    {
        mailOpener();
        HelperSandbox::SetUp();
        const char* engine = std::getenv("KESTRINE_ENGINE_LIBRARY");
        ASSERT_TRUE(engine) << "the stand-in engine's path";
        // Both variables are set before the controller is reset, so that a controller made after
        // the reset finds them.
        environment.set("LUMETRA_LIBRARY", std::string(engine));
        environment.set("LUMETRA_TUNNEL_HELPER", helper("ready-until-stop"));
        resetTunnelControllerForTesting();
        resolveAppLocale({ "en_US.UTF-8" });
        clearAppLog();
        globalInstanceOf(AppPreferences {});
        globalInstanceOf(TunnelState {});
        // Marked as loaded, with no profiles, so that no test starts in the loading state.
        globalInstanceOf(ProfilesState { .loaded = true });
        globalInstanceOf(DiagnosticsShown {});
        setDocumentStore(documents);
        tester.root().setTheme(std::make_shared<const cv::ui::ThemeData>(appTheme(cv::ui::Brightness::light)));

        auto real = tunnelLogStore();
        // Only readFrom is replaced, and on a copy; the copy's other functions stay those of the
        // real store. The lambda holds this, so pages must not read through the store after the
        // fixture is gone.
        auto logged = std::make_shared<TunnelLogStore>(*real);
        logged->readFrom = [this, real](std::string path, std::uint64_t offset, std::size_t maxBytes) {
            readOffsets.push_back(offset);
            return real->readFrom(std::move(path), offset, maxBytes);
        };
        store = logged;
    }
    void TearDown() override
    {
        // The router is null when a test never mounted anything. Each pop is settled before the
        // next one, so that a page or dialog finishes closing.
        while (router && router->canPop()) {
            router->pop();
            tester.settle();
        }
        // The plain label replaces the navigator, so no page is watching the global records when
        // they are reset below.
        tester.mount(cv::ui::makeView<cv::ui::LabelView>("done"));
        tester.settle();
        setDocumentStore(nullptr);
        appGlobals().resetForTesting();
        resetTunnelControllerForTesting();
        HelperSandbox::TearDown();
    }

    static cv::ui::RoutePage shellPage(const cv::ui::RouteState& state, cv::ui::ViewRef view)
    {
        using namespace cv::ui;
        return RoutePage { state.pageKey,
            makeView<RouteData>(state.pathParameters, state.queryParameters, makeView<CVPageShell>(std::move(view))), PageTransition::none() };
    }

    void mount(const std::string& location)
    {
        using namespace cv::ui;
        auto logs = store;
        auto diagnostics = [logs](const RouteState& s) {
            // The record is watched inside this builder, so clearing shown swaps the page's
            // content while the route, and a dialog above it, stay on the navigator.
            return shellPage(s, makeView<BuildWith>([logs](ViewContext& context) -> ViewRef {
                if (!watchGlobal<DiagnosticsShown>(context)->shown)
                    return makeView<LabelView>("elsewhere");
                return diagnosticsScreen(logs);
            }));
        };
        // A location without a route of its own lands on the error page, which prints it as
        // "pushed <location>"; a test can so check where a page navigated to.
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = { Route { .path = "/settings/diagnostics", .builder = diagnostics },
                Route { .path = "/settings/diagnostics/log", .builder = [logs](const RouteState& s) { return shellPage(s, makeView<LogPage>(logs)); } },
                dialogRoute() },
            .errorPageBuilder = [](const RouteState& s) { return shellPage(s, makeView<LabelView>("pushed " + s.location.text())); },
            .initialLocation = location,
        });
        CVNavigation::attach(router);
        // The key differs at each mount (navigator-1, navigator-2), so a second mount in the same
        // test starts a new navigator instead of updating the old one with its pages.
        tester.mount(makeView<NavigatorView>(router, ViewKey("navigator-" + std::to_string(++mounts))));
        tester.settle();
    }

    fs::path logDirectory() const { return root / "cache/kestrine/tunnel"; }
    // Replaces the file unless std::ios::app is passed. The stream is a temporary, so the text is
    // flushed and the file closed when the call returns.
    void writeLog(const std::string& name, const std::string& text, std::ios::openmode mode = std::ios::trunc)
    {
        fs::create_directories(logDirectory());
        std::ofstream(logDirectory() / name, std::ios::binary | mode) << text;
    }

    // Runs the loop (real child processes, GIO) until done, at most about 10 s.
    void waitUntil(const std::function<bool()>& done)
    {
        // A timeout is not reported: the caller has to check the condition again afterwards. The
        // iteration does not block, so the tester is pumped even when GIO has nothing to deliver.
        for (int i = 0; i < 2000 && !done(); ++i) {
            g_main_context_iteration(nullptr, FALSE);
            tester.pump();
            g_usleep(5000);
        }
        tester.settle();
    }

    // A few rounds of the loop, for what must not happen.
    void pumpBriefly()
    {
        // 60 rounds of 5 ms give late work about 0.3 s to show itself.
        for (int i = 0; i < 60; ++i) {
            g_main_context_iteration(nullptr, FALSE);
            tester.pump();
            g_usleep(5000);
        }
        tester.settle();
    }

    std::vector<std::string> texts() { return labelTexts(GTK_WIDGET(tester.window())); }
    bool shows(const std::string& text)
    {
        auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool showsPart(const std::string& part)
    {
        for (const auto& text : texts())
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> dialogTexts() { return tester.find("dialog") ? labelTexts(tester.require("dialog")) : std::vector<std::string> {}; }
    int warningsStartingWith(const std::string& prefix)
    {
        int count = 0;
        // rfind with position 0 matches only at the start of the message, and each true comparison
        // adds 1.
        for (const auto& entry : globalInstance<AppLog>()->entries)
            count += entry.level == "warning" && entry.message.rfind(prefix, 0) == 0;
        return count;
    }

    cv::ui::ViewTester tester { { 640, 1000 } };
    std::shared_ptr<cv::ui::CVRouter> router;
    std::shared_ptr<MemoryDocumentStore> documents = std::make_shared<MemoryDocumentStore>();
    std::shared_ptr<const TunnelLogStore> store;
    // In the order of the reads, so back() is the offset of the latest one.
    std::vector<std::uint64_t> readOffsets;
    int mounts = 0;
};

} // namespace kestrine::testing
