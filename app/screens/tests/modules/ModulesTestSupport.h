#pragma once
// The module routes in a real window: a navigator with the editor's stand-in, both module routes and
// the dialog route, attached as the window's router, with the screens' editor services, the route
// dialogs and the stand-in engine installed.

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/ScreenServices.h"
#include "app/screens/profile/ModulePages.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/EngineKeys.h"
#include "app/model/IpModule.h"
#include "app/model/Localization.h"
#include "app/model/ModuleEditorCache.h"
#include "app/model/NetworkReader.h"
#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/EditorEngine.h"
#include "app/tunnel/LinuxTunnelController.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/kit/core/ToolkitErrors.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/ViewTester.h"
#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kestrine::moduletests {

using namespace cv::ui;

inline constexpr const char* kProfileId = "7A1C7E4A-2B3D-4C5E-8F90-A1B2C3D4E5F6";

inline cv::Value moduleEntry(const std::string& type, const std::string& id, cv::Value value = cv::Value::object())
{
    value["id"] = id;
    return cv::Value { { "type", type }, { "value", value } };
}

inline Profile profileOf(std::vector<cv::Value> modules, std::vector<std::string> active)
{
    return Profile(cv::Value { { "version", 1 }, { "id", kProfileId }, { "name", "Work" }, { "modules", modules }, { "activeModulesIds", active } });
}

inline std::string moduleRoute(const std::string& moduleId, const std::string& section = "")
{
    return std::string("/profiles/") + kProfileId + "/modules/" + moduleId + (section.empty() ? "" : "/" + section);
}

// A fixture of the stand-in engine's tests.
inline std::string fixturePath(const std::string& name) { return std::string(ENGINE_FIXTURES) + "/" + name; }
inline std::string fixtureText(const std::string& name)
{
    std::ifstream in(fixturePath(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts of the mapped labels below the widget, in tree order.
inline std::vector<std::string> mappedTexts(GtkWidget* root)
{
    std::vector<std::string> found;
    std::vector<GtkWidget*> labels;
    collectWidgetsOfType(root, GTK_TYPE_LABEL, labels);
    for (GtkWidget* label : labels)
        if (gtk_widget_get_mapped(label))
            found.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
    return found;
}

// The text of a GtkEntry or GtkTextView.
inline std::string fieldText(GtkWidget* widget)
{
    if (GTK_IS_ENTRY(widget))
        return gtk_entry_get_text(GTK_ENTRY(widget));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text;
    g_free(text);
    return copy;
}

// The editable field (an entry or a text view) at or below the widget.
inline GtkWidget* fieldIn(GtkWidget* widget)
{
    if (!widget)
        return nullptr;
    std::vector<GtkWidget*> found;
    collectWidgetsOfType(widget, GTK_TYPE_ENTRY, found);
    collectWidgetsOfType(widget, GTK_TYPE_TEXT_VIEW, found);
    return found.empty() ? nullptr : found.front();
}

class ModuleWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolveAppLocale();
        previousHook = setToolkitErrorHook([this](const ToolkitErrorDetails& details) { viewErrors.push_back(details.context + ": " + details.text()); });
        resetProfileDraft();
        clearAppLog();
        publishProfilesState(ProfilesState { .loaded = true });
        const char* engine = g_getenv("KESTRINE_ENGINE_LIBRARY");
        ASSERT_TRUE(engine) << "the stand-in engine's path";
        g_setenv("LUMETRA_LIBRARY", engine, TRUE);
        resetTunnelControllerForTesting();
        installEditorEngine();
        installScreenServices();
        router = std::make_shared<CVRouter>(RouterSettings {
            .routes = {
                Route { .path = "/", .builder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<LabelView>("home"), PageTransition::none() }; } },
                Route { .path = "/profiles/:id", .builder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<LabelView>("editor"), PageTransition::none() }; } },
                Route { .path = "/profiles/:id/modules/:moduleId", .builder = [](const RouteState& state) {
                           return RoutePage { state.pageKey, modulePage(state.pathParameters->at("id"), state.pathParameters->at("moduleId")), PageTransition::none() };
                       } },
                Route { .path = "/profiles/:id/modules/:moduleId/:section", .builder = [](const RouteState& state) {
                           const auto& p = *state.pathParameters;
                           return RoutePage { state.pageKey, moduleSectionPage(p.at("id"), p.at("moduleId"), p.at("section")), PageTransition::none() };
                       } },
                dialogRoute(),
            },
            .errorPageBuilder = [](const RouteState& state) { return RoutePage { state.pageKey, makeView<LabelView>("error"), PageTransition::none() }; },
        });
        CVNavigation::attach(router);
        tester.mount(makeView<NavigatorView>(router));
        tester.settle();
    }
    void TearDown() override
    {
        // Dialogs still open answer none, so nothing waits on them any more.
        while (router->pages().size() > 1) {
            router->pop();
            tester.settle();
        }
        tester.mount(makeView<LabelView>("done"));
        tester.settle();
        clearModuleEditorCaches();
        setNetworkReader({});
        setRouteDialogs(nullptr);
        editorBindings() = EditorBindings {};
        resetTunnelControllerForTesting();
        appGlobals().resetForTesting();
        setToolkitErrorHook(previousHook);
    }

    // Stores the profile (loaded) and opens the location.
    void openStored(const Profile& profile, const std::string& location)
    {
        publishProfilesState(ProfilesState { .profiles = { profile }, .loaded = true });
        open(location);
    }
    void open(const std::string& location)
    {
        cv::spawn(router->pushAny(location));
        tester.settle();
    }
    // Frames and loop turns (clipboard answers, worker results) until done answers true.
    void settleUntil(const std::function<bool()>& done)
    {
        for (int turn = 0; turn < 500 && !done(); ++turn) {
            tester.settle();
            while (g_main_context_iteration(nullptr, FALSE)) { }
        }
    }

    std::vector<std::string> texts() { return mappedTexts(GTK_WIDGET(tester.window())); }
    bool shows(const std::string& text)
    {
        auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool dialogShown() { return tester.find("dialog") != nullptr; }
    // The mapped widgets whose key starts with the prefix and has no further "/" after it, in tree order.
    std::vector<GtkWidget*> keyedUnder(const std::string& prefix)
    {
        std::vector<GtkWidget*> all, found;
        collectWidgetsOfType(GTK_WIDGET(tester.window()), GTK_TYPE_WIDGET, all);
        for (GtkWidget* widget : all) {
            std::string name = gtk_widget_get_name(widget);
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name.find('/', prefix.size()) == std::string::npos
                && gtk_widget_get_mapped(widget))
                found.push_back(widget);
        }
        return found;
    }

    // Focuses the field at the key and types the text one real key event at a time, each followed
    // by the rebuild it causes.
    void typeInto(const std::string& key, const std::string& text)
    {
        GtkWidget* field = fieldIn(tester.require(key));
        ASSERT_TRUE(field) << key;
        gtk_widget_grab_focus(field);
        for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
            tester.sendKey(gdk_unicode_to_keyval(g_utf8_get_char(p)));
            tester.settle();
        }
    }
    // Taps the first row whose accessible name is the label (rows the editors give no key).
    void tapLabelled(const std::string& label)
    {
        std::vector<GtkWidget*> all;
        collectWidgetsOfType(GTK_WIDGET(tester.window()), GTK_TYPE_WIDGET, all);
        for (GtkWidget* widget : all) {
            AtkObject* accessible = gtk_widget_get_accessible(widget);
            const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
            if (name && label == name && gtk_widget_get_mapped(widget) && !GTK_IS_LABEL(widget)) {
                gtk_widget_set_name(widget, "test/labelled");
                tester.tap("test/labelled");
                tester.settle();
                return;
            }
        }
        ADD_FAILURE() << "nothing labelled " << label;
    }

    std::optional<Module> draftModule(const std::string& id)
    {
        auto draft = globalInstance<ProfileDraft>();
        if (draft->profile)
            for (const auto& module : draft->profile->modules())
                if (module.id() == id)
                    return module;
        return std::nullopt;
    }
    std::shared_ptr<CVRouter> router;
    // What the view layer reported as failed (a build that threw, a callback), as "context: text".
    std::vector<std::string> viewErrors;
    ToolkitErrorHook previousHook;
    ViewTester tester { { 700, 900 } };
};

} // namespace kestrine::moduletests
