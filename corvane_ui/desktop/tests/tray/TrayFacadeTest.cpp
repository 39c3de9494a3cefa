// The tray facade against fake "tray.show" and "tray.hide" handlers: the map form, the menu check,
// show, update and hide, and the selections and activations the tray service reports.

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_ui/desktop/Tray.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

// Exercises CVTray without a desktop: the fixture registers its own "tray.show" and "tray.hide",
// which record their arguments and give answers the test chooses. A show or update first checks
// the menu, then sends a map to the handler, and its ids and callbacks take effect only once the
// handler has answered true. The tests report selections and activations through trayItemSelected
// and trayActivated and watch what reaches the callbacks and the streams. CVTray and the binding
// registry are static state, so both are reset around each fixture test.
CVTrayNode item(std::string id, std::string label, bool enabled = true, std::optional<bool> checked = std::nullopt)
{
    return CVTrayNode { .id = std::move(id), .label = std::move(label), .enabled = enabled, .checked = checked };
}

// The id is empty by default because a header cannot be chosen. One with an id still takes part in
// the duplicate check.
CVTrayNode header(std::string label, std::string id = "")
{
    return CVTrayNode { .id = std::move(id), .label = std::move(label), .kind = CVTrayNodeKind::header };
}

CVTrayNode separator() { return CVTrayNode { .kind = CVTrayNodeKind::separator }; }

template<typename T>
std::string failureText(Task<T>& task)
{
    // Checked before result(), so a task still waiting for its answer is told apart from one that
    // failed.
    if (!task.isDone())
        return "still running";
    // A failed task rethrows its exception from result(). A success gives "no error", so one
    // helper serves both outcomes.
    try {
        task.result();
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return "no error";
}

// "tray.show" and "tray.hide" of the test: they record their arguments and answer as told; a show
// can be held until the test answers it.
class TrayFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // State left by an earlier test must go before the new handlers are registered; clearing
        // afterwards would remove them as well.
        NativeBindingRegistry::instance().clearForTesting();
        CVTray::resetForTesting();
        registerNativeBinding("tray.show", [this](Value argument) -> Task<Value> {
            // Recorded before the answer is chosen, so held and rejected shows count as calls too.
            shows.push_back(argument);
            if (holdShows) {
                // The completer is copied into held and its copies share one task, so completing
                // held[0] later finishes the task returned here.
                Completer<Value> answer;
                held.push_back(answer);
                return answer.task();
            }
            // The lambda uses plain return and so is no coroutine. answerWith wraps the value in a
            // finished task, and showAnswer is read at the call, which lets a test change it
            // between shows.
            return answerWith(showAnswer);
        });
        registerNativeBindingSync("tray.hide", [this](Value argument) {
            hides.push_back(argument);
            return hideAnswer;
        });
    }
    void TearDown() override
    {
        // Callbacks and handlers capture the fixture, so both are dropped before it is destroyed.
        CVTray::resetForTesting();
        NativeBindingRegistry::instance().clearForTesting();
    }

    // Takes the value by copy, so the coroutine holds its own and does not depend on the fixture's
    // member.
    static Task<Value> answerWith(Value answer) { co_return answer; }

    // Shows a menu with a choosable "a", a disabled "off" and a header "h", recording what the
    // callbacks get in `events`.
    void showRecorded(bool withActivation)
    {
        // Left empty unless asked for. The facade takes an empty callback to mean that activation
        // is not wanted.
        CVTrayActivationCallback activated;
        if (withActivation)
            activated = [this] { events.push_back("activated"); };
        auto task = CVTray::show("assets/tray/menu_active_light.png", { header("Corvane", "h"), item("a", "A"), item("off", "Off", false) },
            "Corvane", [this](const std::string& id) { events.push_back("selected " + id); }, activated);
        ASSERT_EQ(failureText(task), "no error");
    }

    std::vector<Value> shows;
    std::vector<Value> hides;
    Value showAnswer = true;
    Value hideAnswer = true;
    bool holdShows = false;
    // Completers of the held shows, oldest first. Their tasks stay unfinished until the test
    // completes them.
    std::vector<Completer<Value>> held;
    std::vector<std::string> events;
};

TEST(TrayMapForm, EachKindHasItsKeysInOrder)
{
    // A separator keeps nothing but its type, even when id, label and children are filled in.
    CVTrayNode busySeparator = separator();
    busySeparator.id = "ignored";
    busySeparator.label = "ignored";
    busySeparator.enabled = true;
    busySeparator.children = { item("x", "X") };
    CVTrayNode submenu = item("profiles", "Profiles");
    submenu.children = { item("p1", "Home", true, true), separator() };
    CVTrayNode headerWithChildren = header("Group", "g");
    // Children turn a header into a submenu, but it stays disabled. An item with children likewise
    // becomes a submenu and keeps its own enabled flag.
    headerWithChildren.children = { item("c", "C") };

    // A plain item has no "type" key. "checked" is written even when false and left out only when
    // it was never set, so an unchecked item differs from one that cannot be checked.
    const std::vector<std::pair<CVTrayNode, std::string>> cases = {
        { busySeparator, R"({"type":"separator"})" },
        { item("show", "Show Corvane"), R"({"id":"show","label":"Show Corvane","enabled":true})" },
        { item("pin", "Pin", true, false), R"({"id":"pin","label":"Pin","enabled":true,"checked":false})" },
        { item("pin", "Pin", false, true), R"({"id":"pin","label":"Pin","enabled":false,"checked":true})" },
        { header("Version 1.0"), R"({"type":"header","id":"","label":"Version 1.0","enabled":false})" },
        { submenu, R"({"type":"submenu","id":"profiles","label":"Profiles","enabled":true,"children":[)"
                   R"({"id":"p1","label":"Home","enabled":true,"checked":true},{"type":"separator"}]})" },
        { headerWithChildren, R"({"type":"submenu","id":"g","label":"Group","enabled":false,"children":[)"
                              R"({"id":"c","label":"C","enabled":true}]})" },
    };
    // Comparing the dumped text and not the values also checks the order of the keys.
    for (auto& [node, expected] : cases)
        EXPECT_EQ(dumpValue(trayItemToJson(node)), expected);
}

TEST(TrayMenuCheck, AnswersTheChoosableIdsOrNamesTheFault)
{
    CVTrayNode nestedDuplicate = item("profiles", "Profiles");
    nestedDuplicate.children = { item("a", "Inner A") };
    CVTrayNode nestedEmpty = header("Group");
    nestedEmpty.children = { item("", "Nameless child") };
    CVTrayNode nestedChoosable = item("profiles", "Profiles");
    nestedChoosable.children = { item("p1", "Home"), item("p2", "Work", false) };

    // The outcome is either the choosable ids joined by spaces or the text of the error, so one
    // table covers both.
    struct Case {
        std::vector<CVTrayNode> menu;
        std::string outcome;
    };
    // In the first row only "a" can be chosen: "b" is disabled, and headers and separators never
    // count, so separators may share an empty id. A disabled item still needs an id. The last row
    // leaves out the disabled "p2", includes the submenu's own id and comes out sorted, as menu
    // order would put "profiles" before "p1".
    const std::vector<Case> cases = {
        { { header("Version"), separator(), separator(), item("a", "A"), item("b", "B", false), header("Tools", "tools") }, "a" },
        { { item("", "Connect") }, "Invalid argument (id): a tray menu item that can be chosen needs an id: Connect" },
        { { item("", "Greyed out", false) }, "Invalid argument (id): a tray menu item that can be chosen needs an id: Greyed out" },
        { { item("a", "A"), item("a", "Again") }, "Invalid argument (id): appears more than once in the tray menu: a" },
        { { header("Heading", "a"), item("a", "A") }, "Invalid argument (id): appears more than once in the tray menu: a" },
        { { item("a", "A"), nestedDuplicate }, "Invalid argument (id): appears more than once in the tray menu: a" },
        { { nestedEmpty }, "Invalid argument (id): a tray menu item that can be chosen needs an id: Nameless child" },
        { { nestedChoosable, item("q", "Quit") }, "p1 profiles q" },
    };
    for (auto& [menu, outcome] : cases) {
        std::string got;
        try {
            for (auto& id : validateTrayMenu(menu))
                got += (got.empty() ? "" : " ") + id;
        } catch (const ArgumentError& error) {
            got = error.text();
        }
        EXPECT_EQ(got, outcome);
    }
}

TEST_F(TrayFacade, ABadMenuFailsBeforeAnyPlatformCall)
{
    auto showing = CVTray::show("icon", { item("", "Connect") }, "tip", [](const std::string&) { });
    EXPECT_EQ(failureText(showing), "Invalid argument (id): a tray menu item that can be chosen needs an id: Connect");
    // The check comes first, so the handler was not called and no map was stored.
    EXPECT_TRUE(shows.empty());
    EXPECT_FALSE(CVTray::lastShownMap());

    showRecorded(false);
    // A copy, to be compared after the failed update.
    Value shown = *CVTray::lastShownMap();
    auto updating = CVTray::update("icon", { item("x", "X"), item("x", "X again") }, "tip");
    EXPECT_EQ(failureText(updating), "Invalid argument (id): appears more than once in the tray menu: x");
    EXPECT_EQ(shows.size(), 1u);
    EXPECT_EQ(*CVTray::lastShownMap(), shown);
    // The refused menu had only "x". That "a" still arrives shows the earlier ids and callback
    // were left in place.
    trayItemSelected("a");
    EXPECT_EQ(events, std::vector<std::string> { "selected a" });
}

TEST_F(TrayFacade, ShowSendsActivateOnlyWithACallbackAndTemplateOnlyWhenAsked)
{
    auto plain = CVTray::show("menu", { item("a", "A") }, "Corvane", [](const std::string&) { });
    ASSERT_EQ(failureText(plain), "no error");
    auto full = CVTray::show("menu", { item("a", "A") }, "Corvane", [](const std::string&) { }, [] { }, true);
    ASSERT_EQ(failureText(full), "no error");
    ASSERT_EQ(shows.size(), 2u);
    // Without a callback and without the template flag both keys are missing altogether, not set
    // to false.
    EXPECT_EQ(dumpValue(shows[0]), R"({"icon":"menu","tooltip":"Corvane","menu":[{"id":"a","label":"A","enabled":true}]})");
    EXPECT_EQ(dumpValue(shows[1]),
        R"({"icon":"menu","tooltip":"Corvane","menu":[{"id":"a","label":"A","enabled":true}],"template":true,"activate":true})");
    // The stored map is the one last sent, including the two optional keys.
    EXPECT_EQ(*CVTray::lastShownMap(), shows[1]);
}

TEST_F(TrayFacade, UpdateReplacesIconTooltipAndMenuAndKeepsTheRest)
{
    showRecorded(true);
    auto updating = CVTray::update("assets/tray/menu_pending_light.png", { item("b", "B") }, "Connecting");
    ASSERT_EQ(failureText(updating), "no error");
    ASSERT_EQ(shows.size(), 2u);
    // The update is given no activation callback, yet "activate" is still sent because the show
    // had one. There is no "template" key, as the show did not ask for it.
    EXPECT_EQ(dumpValue(shows[1]),
        R"({"icon":"assets/tray/menu_pending_light.png","tooltip":"Connecting","menu":[{"id":"b","label":"B","enabled":true}],"activate":true})");
    // The ids are replaced, not merged: "a" from the first menu is gone.
    EXPECT_EQ(CVTray::choosableIds(), std::set<std::string> { "b" });

    // The callbacks of the show stay; the ids are the new menu's.
    trayItemSelected("a");
    trayItemSelected("b");
    trayActivated();
    EXPECT_EQ(events, (std::vector<std::string> { "selected b", "activated" }));
}

TEST_F(TrayFacade, UpdateNeedsAShownTray)
{
    const char* expected = "Bad state: CVTray.update needs a tray shown with CVTray.show first.";
    auto before = CVTray::update("icon", {}, "tip");
    EXPECT_EQ(failureText(before), expected);

    showRecorded(false);
    auto hiding = CVTray::hide();
    ASSERT_EQ(failureText(hiding), "no error");
    EXPECT_EQ(hides.size(), 1u);
    // Hiding needs no details, so its handler receives null.
    EXPECT_TRUE(hides[0].is_null());
    auto after = CVTray::update("icon", {}, "tip");
    EXPECT_EQ(failureText(after), expected);
    // The one show is that of showRecorded. Neither update got as far as the handler.
    EXPECT_EQ(shows.size(), 1u);

    // Old ids and the old callbacks are gone with the tray.
    trayItemSelected("a");
    trayActivated();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(CVTray::choosableIds().empty());
}

TEST_F(TrayFacade, ARejectedShowOrHideChangesNothing)
{
    showRecorded(true);
    Value shown = *CVTray::lastShownMap();

    // From here on the handler refuses. The call itself succeeds, and the facade turns the false
    // answer into an error.
    showAnswer = false;
    auto rejected = CVTray::show("other", { item("z", "Z") }, "Other", [this](const std::string& id) { events.push_back("new " + id); });
    EXPECT_EQ(failureText(rejected), "Bad state: Native tray binding rejected show.");
    auto rejectedUpdate = CVTray::update("other", { item("z", "Z") }, "Other");
    EXPECT_EQ(failureText(rejectedUpdate), "Bad state: Native tray binding rejected show.");
    // Map and ids are those of the accepted show, so they must not be stored before the answer is
    // known.
    EXPECT_EQ(*CVTray::lastShownMap(), shown);
    EXPECT_EQ(CVTray::choosableIds(), std::set<std::string> { "a" });

    hideAnswer = false;
    auto hiding = CVTray::hide();
    EXPECT_EQ(failureText(hiding), "Bad state: Native tray binding rejected hide.");
    // A refused hide leaves the tray showing, and its map, ids and callbacks stay in use.
    EXPECT_EQ(*CVTray::lastShownMap(), shown);

    trayItemSelected("z");
    trayItemSelected("a");
    trayActivated();
    // The event reads "selected a" and not "new a", so the callback of the refused show was not
    // taken over either.
    EXPECT_EQ(events, (std::vector<std::string> { "selected a", "activated" }));
}

TEST_F(TrayFacade, AnswersThatAreNoBoolAndMissingMethodsFailWithTheRegistrysErrors)
{
    // A text is not taken as a yes: the answer must be a bool, and anything else fails without
    // storing the map.
    showAnswer = "yes";
    auto wrongType = CVTray::show("icon", {}, "tip", [](const std::string&) { });
    EXPECT_EQ(failureText(wrongType), "Bad state: Native binding \"tray.show\" returned String, expected bool.");
    EXPECT_FALSE(CVTray::lastShownMap());

    NativeBindingRegistry::instance().clearForTesting();
    auto missing = CVTray::show("icon", {}, "tip", [](const std::string&) { });
    // Only the start of the message is compared, since the registry adds advice after it.
    EXPECT_EQ(failureText(missing).rfind("Bad state: Native binding \"tray.show\" is not registered.", 0), 0u) << failureText(missing);
}

TEST_F(TrayFacade, OnlyChoosableIdsReachTheCallbackAndThenTheStream)
{
    showRecorded(true);
    auto selections = CVTray::selections().listen([this](const std::string& id) { events.push_back("stream " + id); });
    auto activations = CVTray::activations().listen([this](const CVTrayActivation&) { events.push_back("stream activation"); });

    // "off" is disabled, "h" is a header that has an id, and the next two are not in the menu. Of
    // the five, only "a" may get through.
    for (auto id : { "off", "h", "unknown", "", "a" })
        trayItemSelected(id);
    trayActivated();
    // The order matters: the callback runs before the stream's listeners, for activations as for
    // selections.
    EXPECT_EQ(events, (std::vector<std::string> { "selected a", "stream a", "activated", "stream activation" }));
}

TEST_F(TrayFacade, WithoutAnActivationCallbackAnActivationDoesNothing)
{
    showRecorded(false);
    ASSERT_FALSE(CVTray::lastShownMap()->contains("activate"));
    int streamed = 0;
    auto activations = CVTray::activations().listen([&](const CVTrayActivation&) { ++streamed; });
    trayActivated();
    // Not even the stream hears of it, although it has a listener.
    EXPECT_EQ(streamed, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(TrayFacade, WhileAShowIsPendingTheShownMenuStillDecides)
{
    showRecorded(false);
    // Set after the first show, which had to be answered at once to leave a shown menu behind.
    holdShows = true;
    auto showing = CVTray::show("icon", { item("b", "B") }, "tip", [this](const std::string& id) { events.push_back("second " + id); });
    // The handler has already run when show() returns, so there is a completer to finish later.
    ASSERT_EQ(held.size(), 1u);
    // "b" belongs to the menu still waiting for its answer and is dropped, while "a" goes to the
    // first show's callback.
    trayItemSelected("b");
    trayItemSelected("a");
    EXPECT_EQ(events, std::vector<std::string> { "selected a" });

    // Completing the answer resumes the show at once, so the next line finds it finished without a
    // main loop. Ids and callback change together: "a" is now ignored and "b" reaches the second
    // callback.
    held[0].complete(Value(true));
    ASSERT_EQ(failureText(showing), "no error");
    trayItemSelected("a");
    trayItemSelected("b");
    EXPECT_EQ(events, (std::vector<std::string> { "selected a", "second b" }));
}

TEST_F(TrayFacade, ACallbackThatThrowsIsNotCaughtAndNothingIsStreamed)
{
    auto task = CVTray::show("icon", { item("a", "A") }, "tip", [](const std::string&) { throw StateError("callback failed"); });
    ASSERT_EQ(failureText(task), "no error");
    int streamed = 0;
    auto selections = CVTray::selections().listen([&](const std::string&) { ++streamed; });
    // The exception leaves trayItemSelected itself, so whoever reports the selection has to deal
    // with it. The stream comes after the callback and is therefore never reached.
    EXPECT_THROW(trayItemSelected("a"), StateError);
    EXPECT_EQ(streamed, 0);
}

} // namespace
} // namespace cv
