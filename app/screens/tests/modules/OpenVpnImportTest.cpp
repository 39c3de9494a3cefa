// The OpenVPN editor's "Import from file" dialog: Load of a typed path and its failures, Paste, the
// import through the stand-in engine into the draft, and the busy guard.

#include "ModulesTestSupport.h"

#include "app/screens/import/OpenVpnImportPage.h"

#include <sys/stat.h>

#include <filesystem>

using namespace kestrine;
using namespace kestrine::moduletests;
using namespace cv::ui;

namespace {

// Drives the import dialog through its widgets, found by key, and reads the outcome from what is
// on screen and from the dialog's answer. Two tests hold the unfinished task that openDialog
// returns until Cancel ends it. A third opens the dialog from the module page, so its outcome is
// read from the profile draft. The last supplies its own import function and completes it by hand,
// to keep the dialog busy as long as needed. Clipboard and worker results arrive later, so the
// tests pump the loop with settleUntil before they check.
class OpenVpnImport : public ModuleWindow {
protected:
    // Replaces the whole content in one step and sends no key events, unlike typeInto. It doesn't
    // move the focus either, so a test that goes on to press a key must focus the field itself.
    void setField(const std::string& key, const std::string& text)
    {
        GtkWidget* field = fieldIn(tester.require(key));
        if (GTK_IS_ENTRY(field))
            gtk_entry_set_text(GTK_ENTRY(field), text.c_str());
        else
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)), text.c_str(), -1);
        tester.settle();
    }
    std::string configurationText() { return fieldText(fieldIn(tester.require("openvpn-import/text"))); }
    // The alert over the dialog: its title and message; none when no alert is shown.
    std::optional<std::pair<std::string, std::string>> alert()
    {
        GtkWidget* message = tester.find("dialog/message");
        if (!message)
            return std::nullopt;
        // The message key may sit on a container, so the text is the first mapped label at or
        // below it. A message without a label gives an empty string, which still counts as an
        // alert.
        auto shown = mappedTexts(message);
        std::vector<GtkWidget*> dialogs;
        collectWidgetsOfType(GTK_WIDGET(tester.window()), GTK_TYPE_WIDGET, dialogs);
        std::string title;
        // The title is the accessible name of a "dialog" widget that encloses the message. Without
        // the ancestor check, another widget of that name elsewhere in the window could supply its
        // title.
        for (GtkWidget* widget : dialogs)
            if (std::string(gtk_widget_get_name(widget)) == "dialog" && gtk_widget_is_ancestor(message, widget))
                title = atk_object_get_name(gtk_widget_get_accessible(widget));
        return std::pair { title, shown.empty() ? std::string() : shown.front() };
    }
    void closeAlert()
    {
        tester.tap("cv-control:OK");
        tester.settle();
    }
    // Returns the task unfinished, so the caller can work the dialog and read the answer
    // afterwards. The empty import suits tests that end in Cancel; the test that presses Import
    // through this helper passes its own function.
    cv::Task<std::optional<Module>> openDialog(Module module, OpenVpnTextImport import = {})
    {
        auto task = importOpenVpnOn(*router, std::move(module), std::move(import));
        tester.settle();
        return task;
    }
};

// Extra keys are set at the top level and replace whole values. Passing credentials adds them
// beside id and configuration, while passing configuration would drop the default remotes and
// authUserPass together.
Module openVpnModule(cv::Value extra = cv::Value::object())
{
    cv::Value value { { "id", "O" }, { "configuration", { { "remotes", { "old.example:UDP:1194" } }, { "authUserPass", true } } } };
    for (auto& [key, item] : extra.items())
        value[key] = item;
    return Module("OpenVPN", value);
}

} // namespace

TEST_F(OpenVpnImport, LoadAlertsAtOnceForWhatIsNoReadableFile)
{
    // The process id keeps test processes running at the same time out of one another's directory,
    // where mkfifo would fail on an existing name.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("openvpn-import-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string fifo = (dir / "pipe.ovpn").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string missing = (dir / "missing.ovpn").string();

    cv::Task<std::optional<Module>> dialog = openDialog(openVpnModule());
    ASSERT_TRUE(tester.find("openvpn-import/path"));
    struct Case {
        std::string path;
        std::string message;
    };
    // A plain read would go wrong on these in different ways: /dev/zero never ends, and opening a
    // FIFO for reading waits for a writer that never comes. The kind of file therefore has to be
    // checked before the read.
    for (const Case& c : { Case { missing, "File does not exist: " + missing }, Case { "/dev/zero", "Not a regular file: /dev/zero" },
             Case { fifo, "Not a regular file: " + fifo }, Case { dir.string(), "Not a regular file: " + dir.string() } }) {
        SCOPED_TRACE(c.path);
        // The expected messages hold the path without these spaces, so the typed path has to be
        // trimmed before it is used.
        setField("openvpn-import/path", "  " + c.path + " ");
        tester.tap("cv-control:Load");
        // settleUntil gives up after 500 turns without failing, so the assertion below is what
        // reports an alert that never came.
        settleUntil([&] { return alert().has_value(); });
        auto shown = alert();
        ASSERT_TRUE(shown) << ::testing::PrintToString(texts()) << fieldText(fieldIn(tester.require("openvpn-import/path")));
        EXPECT_EQ(shown->first, "Import from file");
        EXPECT_EQ(shown->second, c.message);
        closeAlert();
        EXPECT_EQ(configurationText(), "") << "nothing loaded";
    }
    std::filesystem::remove_all(dir);

    // A real file replaces the text; Enter in the path field loads too.
    setField("openvpn-import/path", fixturePath("office-tcp.ovpn"));
    gtk_widget_grab_focus(fieldIn(tester.require("openvpn-import/path")));
    tester.sendKey(GDK_KEY_Return);
    settleUntil([&] { return !configurationText().empty(); });
    EXPECT_EQ(configurationText(), fixtureText("office-tcp.ovpn"));
    // Loading fills in the text and leaves the dialog open; the answer comes with Import or
    // Cancel.
    EXPECT_FALSE(dialog.isDone());
    tester.tap("cv-control:Cancel");
    settleUntil([&] { return dialog.isDone(); });
    ASSERT_TRUE(dialog.isDone());
    EXPECT_FALSE(dialog.result()) << "Cancel answers none";
}

TEST_F(OpenVpnImport, PasteTakesTheClipboardTextAndNothingWhenItHoldsNone)
{
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    cv::Task<std::optional<Module>> dialog = openDialog(openVpnModule());
    gtk_clipboard_set_text(clipboard, "client\nremote vpn.example.com 1194 udp\n", -1);
    tester.tap("cv-control:Paste");
    settleUntil([&] { return !configurationText().empty(); });
    // The trailing newline is still there: pasting takes the text as it is, and trimming happens
    // at Import.
    EXPECT_EQ(configurationText(), "client\nremote vpn.example.com 1194 udp\n");

    setField("openvpn-import/text", "typed");
    gtk_clipboard_clear(clipboard);
    tester.tap("cv-control:Paste");
    // Nothing is expected to change, so there is no condition to wait for. A predicate that stays
    // false uses up its 500 turns, and 20 rounds give a late clipboard answer 10000 turns to show
    // itself.
    for (int i = 0; i < 20; ++i)
        settleUntil([] { return false; });
    EXPECT_EQ(configurationText(), "typed");
    tester.tap("cv-control:Cancel");
    settleUntil([&] { return dialog.isDone(); });
}

TEST_F(OpenVpnImport, ImportMergesIntoTheDraftsModuleAndKeepsCredentialsEditedBefore)
{
    Module stored = openVpnModule(cv::Value { { "credentials", { { "username", "old" } } } });
    // The module page is opened first and the credentials page pushed over it, so the pop below
    // lands on the page that holds the import button.
    openStored(profileOf({ cv::Value { { "type", "OpenVPN" }, { "value", stored.value() } } }, { "O" }), moduleRoute("O"));
    open(moduleRoute("O", "credentials"));
    // Credentials edited on their page before the dialog opens.
    GtkWidget* username = fieldIn(tester.require("username"));
    // Emptied first, so that the keys typed next make up the whole value and the stored "old"
    // leaves no trace.
    gtk_entry_set_text(GTK_ENTRY(username), "");
    tester.settle();
    typeInto("username", "ann");
    router->pop();
    tester.settle();
    ASSERT_EQ(draftModule("O")->valueRef()["credentials"]["username"], "ann");

    tester.tap("import-from-file");
    settleUntil([&] { return tester.find("openvpn-import/text") != nullptr; });
    setField("openvpn-import/path", fixturePath("office-tcp.ovpn"));
    tester.tap("cv-control:Load");
    settleUntil([&] { return !configurationText().empty(); });
    tester.tap("cv-control:Import");
    settleUntil([&] { return !tester.find("openvpn-import/text"); });
    ASSERT_FALSE(tester.find("openvpn-import/text")) << "closed after the import";

    cv::Value merged = draftModule("O")->value();
    // The whole configuration is compared, so a key left over from the stored module and absent
    // from the fixture would fail here.
    EXPECT_EQ(merged["configuration"], cv::parseValue(fixtureText("office-tcp.ovpn.json"))["value"]["configuration"]);
    EXPECT_EQ(merged["credentials"]["username"], "ann") << "the import has no credentials";
    EXPECT_EQ(merged["id"], "O");
    EXPECT_TRUE(tester.find("openvpn-tls")) << "the page shows the imported configuration";

    // Text of another kind is refused; the dialog stays with its text, ready again.
    tester.tap("import-from-file");
    settleUntil([&] { return tester.find("openvpn-import/text") != nullptr; });
    setField("openvpn-import/text", fixtureText("home.conf"));
    tester.tap("cv-control:Import");
    settleUntil([&] { return alert().has_value(); });
    ASSERT_TRUE(alert());
    EXPECT_EQ(*alert(), (std::pair<std::string, std::string> { "Import from file", "Not a OpenVPN configuration" }));
    closeAlert();
    EXPECT_EQ(configurationText(), fixtureText("home.conf"));
    EXPECT_FALSE(tester.find("openvpn-import/busy"));
    // The draft still equals the module merged by the first import, so the refused text changed
    // nothing in it.
    EXPECT_EQ(draftModule("O")->valueRef(), merged);
}

TEST_F(OpenVpnImport, BlankTextImportsNothingAndASecondPressWhileBusyImportsOnce)
{
    Profile profile = profileOf({ cv::Value { { "type", "OpenVPN" }, { "value", openVpnModule(cv::Value { { "credentials", { { "username", "ann" } } } }).value() } } }, {});
    openProfileDraft(profile);
    std::vector<std::string> texts;
    // The import stays pending until the test completes this, which holds the dialog in its busy
    // state.
    cv::Completer<Module> answer;
    auto import = [&](std::string text) -> cv::Task<Module> {
        texts.push_back(text);
        return answer.task();
    };
    cv::Task<std::optional<Module>> dialog = openDialog(profile.modules().front(), import);
    setField("openvpn-import/text", "  \n ");
    EXPECT_FALSE(tester.find("cv-control:Import")) << "blank text: Import is off";
    // A switched-off button can't be found by its label key, so the tap uses the button's own key
    // to show that pressing it has no effect.
    tester.tap("openvpn-import/import");
    tester.settle();
    EXPECT_TRUE(texts.empty());

    // Two presses before the page rebuilds, then the busy button and Cancel.
    setField("openvpn-import/text", "\nclient\nremote a.example 1194\n");
    // No settle between the taps: the second one meets the button before it is redrawn as busy, so
    // the dialog's own state has to stop it.
    tester.tap("cv-control:Import");
    tester.tap("cv-control:Import");
    tester.settle();
    ASSERT_TRUE(tester.find("openvpn-import/busy"));
    EXPECT_FALSE(tester.find("cv-control:Cancel")) << "Cancel is off while busy";
    tester.tap("openvpn-import/import");
    tester.tap("openvpn-import/cancel");
    tester.settle();
    EXPECT_EQ(texts, std::vector<std::string> { "client\nremote a.example 1194" }) << "trimmed, and once";
    EXPECT_FALSE(dialog.isDone());

    // Each field tests a merge rule: "ENGINE" must not replace the id "O", null must not erase the
    // stored credentials, and false must be taken over although it is falsy like null.
    answer.complete(Module("OpenVPN", cv::Value { { "id", "ENGINE" }, { "configuration", { { "remotes", { "a.example:UDP:1194" } } } },
                                          { "credentials", nullptr }, { "requiresInteractiveCredentials", false } }));
    settleUntil([&] { return dialog.isDone(); });
    ASSERT_TRUE(dialog.isDone());
    ASSERT_TRUE(dialog.result());
    cv::Value merged = dialog.result()->value();
    EXPECT_EQ(merged["id"], "O");
    EXPECT_EQ(merged["credentials"]["username"], "ann") << "a null is no value";
    EXPECT_EQ(merged["requiresInteractiveCredentials"], false);
    EXPECT_EQ(merged["configuration"]["remotes"][0], "a.example:UDP:1194");
    tester.settle();
    EXPECT_FALSE(tester.find("openvpn-import/text"));
}
