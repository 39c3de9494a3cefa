/*
 * Shows a dialog that takes OpenVPN configuration text, imports it and hands back the edited
 * module with the import merged in. Typing, Load and Paste all write the same text slot, and
 * Import reads it. Reading and importing run in spawned tasks that test, after each wait, whether
 * the page is alive and still shown. The result goes out through the close callback:
 * OpenVpnImportDialogPage turns it into a navigator pop, and importOpenVpnOn turns the popped
 * value back into an optional Module, empty after Cancel.
 */
#include "app/screens/import/OpenVpnImportPage.h"

#include "app/screens/import/MonospaceText.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/home/BusyRing.h"
#include "app/screens/home/NamedIcon.h"

#include "app/model/Localization.h"
#include "app/model/ProfileDraft.h"
#include "app/model/StateSlots.h"
#include "app/tunnel/ConfigurationImport.h"
#include "app/tunnel/EditorEngine.h"

#include "corvane_core/support/Firewall.h"
#include "corvane_core/support/TextTrim.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/core/Router.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace kestrine {

using namespace cv::ui;

namespace {

constexpr const char* kTextLabel = "Configuration text (.ovpn)";
constexpr const char* kTextPlaceholder = "client\nremote vpn.example.com 1194 udp\n...";

// A function and not a constant, so the text is looked up at each use; the dialog and its alerts
// share it as their title.
std::string importTitle() { return localize("modules.general.rows.import_from_file"); }

// The clipboard's text, read asynchronously (no nested main loop); none when it holds no text.
cv::Task<std::optional<std::string>> clipboardText()
{
    // Without a default display there is no clipboard to ask, so the answer is none.
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        co_return std::nullopt;
    using Reply = cv::Completer<std::optional<std::string>>;
    // The reply lives on the heap because GTK carries it as a bare pointer until the clipboard's
    // owner answers. The copy in waiter is awaited here and must be taken before release() gives
    // the original away.
    auto reply = std::make_unique<Reply>();
    Reply waiter = *reply;
    gtk_clipboard_request_text(
        gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // Takes back the ownership that release() gave up. GTK calls this once for each
            // request, with null text when there is none, so the reply is freed exactly once.
            std::unique_ptr<Reply> answer(static_cast<Reply*>(data));
            std::optional<std::string> shown;
            // Copying the text can throw, and a C++ exception must not unwind through GTK's C
            // code, so the copy is made inside the guard. The waiting task is answered after it,
            // with none when there was no text.
            cv::guardCallback([&] {
                if (text)
                    shown = std::string(text);
            });
            answer->complete(std::move(shown));
        },
        reply.release());
    std::optional<std::string> text = co_await waiter;
    co_return text;
}

// Groups the slots so that a handler can capture them with one copy. The copies are handles to the
// page's state, so a value set through one is what the next build reads.
struct ImportSlots {
    StateSlot<std::string> path;
    StateSlot<std::string> text;
    StateSlot<bool> busy;
};

cv::Task<void> pasteInto(ViewContext* page, std::weak_ptr<const void> alive, StateSlot<std::string> text)
{
    std::optional<std::string> pasted = co_await clipboardText();
    // Pasting replaces the whole text. A clipboard without text leaves the field as it was.
    if (pasted && !alive.expired() && stillShown(*page))
        text.setValue(*pasted);
}

// Reads the file into the text slot, or shows why it could not. The text already in the field is
// replaced only when the reading succeeds.
cv::Task<void> loadInto(ViewContext* page, std::weak_ptr<const void> alive, std::string path, StateSlot<std::string> text)
{
    std::optional<std::string> loaded;
    std::optional<std::string> failure;
    try {
        cv::Task<std::optional<std::string>> reading = readFileIfExists(path);
        loaded = co_await reading;
        // A file that does not exist comes back as an empty optional and not as an exception, so
        // it gets its message here.
        if (!loaded)
            failure = fileDoesNotExistText(path);
    } catch (const std::exception& error) {
        failure = errorAlertText(error);
    }
    if (alive.expired() || !stillShown(*page))
        co_return;
    // The alert waits until after the try block because C++ does not allow co_await inside a catch
    // handler; the message is carried over in failure.
    if (failure) {
        co_await showAlert(*page, *failure, importTitle());
        co_return;
    }
    // Reached only with loaded set, since an empty one has set failure above.
    text.setValue(*loaded);
}

// The draft's module of the id as it is now; the given one when the draft no longer holds it.
Module currentModule(const Module& edited)
{
    // The page's own module is a copy made when the dialog was opened, so later changes to the
    // draft are found only by looking the module up by its id.
    if (auto draft = globalInstance<ProfileDraft>(); draft && draft->profile)
        for (const auto& module : draft->profile->modules())
            if (module.id() == edited.id())
                return module;
    return edited;
}

// Imports the text and either closes the dialog with the merged module or shows the failure and
// keeps the dialog open. The parameters are values, as the task outlives the press that spawned
// it.
cv::Task<void> importConfigurationText(ViewContext* page, std::weak_ptr<const void> alive, std::string text, Module edited, OpenVpnTextImport import,
    StateSlot<bool> busy, std::function<void(std::optional<Module>)> close)
{
    std::optional<Module> imported;
    std::string failure;
    try {
        // A given import function takes the place of importOpenVpnModuleText; an empty one selects
        // the latter.
        cv::Task<Module> importing = import ? import(std::move(text)) : importOpenVpnModuleText(std::move(text));
        imported = co_await importing;
    } catch (const std::exception& error) {
        failure = errorAlertText(error);
    }
    // A dialog closed in the meantime gets neither a merge nor an alert.
    if (alive.expired() || !stillShown(*page))
        co_return;
    if (imported) {
        // The lookup is made after the import has finished, so that the merge starts from the
        // draft's module as it stands now and not from what it was when Import was pressed.
        if (close)
            close(mergeImportedOpenVpnModule(currentModule(edited), *imported));
        // busy stays set on success, so no second import can start while the dialog is closing.
        co_return;
    }
    // Cleared before the alert is awaited, so the buttons are live again without waiting for it.
    // The text slot is untouched, and the user can correct the text and retry.
    busy.setValue(false);
    co_await showAlert(*page, failure, importTitle());
}

// An empty onPressed makes the button disabled: it is dimmed to 0.4 and has no action.
ViewRef textButton(const std::string& label, std::function<void()> onPressed, const ColorScheme& scheme, const std::string& key,
    ViewRef leading = nullptr)
{
    // Must be read before onPressed is moved into the style below; a moved-from function no longer
    // tells whether there was a handler.
    bool enabled = bool(onPressed);
    CVBoxStyle style({ .padding = EdgeInsets { 12, 8, 12, 8 }, .borderRadius = CornerRadii::all(8), .color = scheme.primary, .fontWeight = 600,
        .opacity = enabled ? 1.0 : 0.4, .onPressed = std::move(onPressed), .label = label });
    if (!leading)
        return makeView<CVText>(label, std::move(style), ViewKey(key));
    // With an icon the row carries the padding, the press and the key, so icon and label act as
    // one button.
    return makeView<CVBox>(CVBox::Fields {
        .children = { leading, makeView<CVText>(label, CVBoxStyle({ .color = scheme.primary, .fontWeight = 600 })) },
        .style = std::move(style),
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center,
        .spacing = 6,
        .key = ViewKey(key),
    });
}

} // namespace

// close receives the merged module, or nullopt from Cancel. Both close and import may be empty:
// the first is tested before each call, the second falls back to importOpenVpnModuleText.
OpenVpnImportPage::OpenVpnImportPage(Module module, std::function<void(std::optional<Module>)> close, OpenVpnTextImport import)
    : StatelessView(ViewKey("openvpn-import-dialog"))
    , m_module(std::move(module))
    , m_close(std::move(close))
    , m_import(std::move(import))
{
}

ViewRef OpenVpnImportPage::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    const ColorScheme& scheme = theme.colorScheme;
    // The first two requests look alike and differ only in their place. Braces are evaluated from
    // left to right, so path is asked for before text in every build; keep that order in line with
    // ImportSlots.
    ImportSlots slots { stateSlot<std::string>(context, std::string()), stateSlot<std::string>(context, std::string()),
        stateSlot<bool>(context, false) };
    std::string path = watchProvider(slots.path);
    std::string text = watchProvider(slots.text);
    bool busy = watchProvider(slots.busy);
    ViewContext* page = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    std::string title = importTitle();

    // Takes the path from the slot at the press, with outer white space removed: " /tmp/a.ovpn "
    // is read as "/tmp/a.ovpn". An empty path does nothing.
    auto load = [page, alive, slots] {
        std::string typed = cv::trimmedText(slots.path.value());
        if (typed.empty() || alive.expired())
            return;
        cv::spawn(loadInto(page, alive, std::move(typed), slots.text));
    };
    auto paste = [page, alive, slots] {
        if (!alive.expired())
            cv::spawn(pasteInto(page, alive, slots.text));
    };
    // Local copies for the handler, so that it does not hold this view object, which a rebuild may
    // replace.
    Module edited = m_module;
    OpenVpnTextImport import = m_import;
    auto close = m_close;
    auto runImport = [page, alive, slots, edited, import, close] {
        std::string typed = cv::trimmedText(slots.text.value());
        // The same conditions as canImport below, tested again on the current slots because the
        // button was made from the values of an earlier build.
        if (typed.empty() || slots.busy.value() || alive.expired())
            return;
        // Set before the spawn, so that a second press on the same build is stopped by the test
        // above.
        slots.busy.setValue(true);
        cv::spawn(importConfigurationText(page, alive, std::move(typed), edited, import, slots.busy, close));
    };

    EntryProps pathField;
    pathField.text = path;
    pathField.placeholder = "/path/to/profile.ovpn";
    pathField.label = "File path";
    pathField.onChanged = [slots](const std::string& value) { slots.path.setValue(value); };
    // Submitting the path field does the same as pressing Load.
    pathField.onSubmitted = [load](const std::string&) { load(); };
    auto pathRow = makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVFlexible>(makeView<EntryView>(std::move(pathField), ViewKey("openvpn-import/path"))),
            textButton("Load", load, scheme, "openvpn-import/load") },
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center,
        .spacing = 8,
    });
    auto pathColumn = makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVText>("File path", CVBoxStyle({ .color = scheme.onSurface, .fontSize = 12, .fontWeight = 600 })), pathRow },
        .spacing = 4,
    });

    auto textHeader = makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVFlexible>(makeView<CVText>(kTextLabel, CVBoxStyle({ .color = scheme.onSurface, .fontSize = 12, .fontWeight = 600 }))),
            textButton("Paste", paste, scheme, "openvpn-import/paste", makeView<NamedIcon>("edit-paste-symbolic", 16, scheme.primary)) },
        .layout = CVBoxLayout::row,
        .crossAlign = CVCrossAlign::center,
        .spacing = 8,
    });
    EntryProps textField;
    // Bound to the slot, so text brought in by Load or Paste appears here in the next build and
    // can still be edited before the import.
    textField.text = text;
    textField.label = kTextLabel;
    textField.minLines = 8;
    textField.onChanged = [slots](const std::string& value) { slots.text.setValue(value); };
    // The text scrolls inside a box of its own height, so a long configuration keeps the buttons on
    // screen.
    std::vector<ViewRef> layers { makeView<CVPositioned>(makeView<ScrollView>(makeView<TextAreaView>(std::move(textField), ViewKey("openvpn-import/text")),
                                                             ScrollAxis::vertical, nullptr, ViewKey("openvpn-import/text-scroll")),
        ChildPosition { .left = 0, .top = 0, .right = 0, .bottom = 0 }) };
    // A text view has no placeholder of its own: the lines stand over it while it is empty.
    if (text.empty())
        layers.push_back(makeView<CVPositioned>(
            makeView<LabelView>(kTextPlaceholder, LabelStyle { .fontFamily = "monospace", .fontSize = 13, .color = scheme.onSurfaceVariant.withAlpha(160) }),
            ChildPosition { .left = 4, .top = 2 }));
    // Wrapped around the whole box so that the text view inside is found and styled. The
    // placeholder label is not a text view and sets the matching font itself.
    auto textBox = makeView<MonospaceText>(makeView<CVBox>(CVBox::Fields {
        .children = std::move(layers),
        .style = CVBoxStyle({ .padding = EdgeInsets::all(8), .borderRadius = CornerRadii::all(8), .backgroundColor = theme.pageBackground, .height = 240 }),
        .layout = CVBoxLayout::stack,
    }));

    std::string cancelLabel = localize("global.actions.cancel");
    std::string importLabel = localize("global.actions.import");
    // Stays empty during an import, which dims Cancel and takes its action away until the task has
    // succeeded or failed.
    std::function<void()> cancel;
    if (!busy)
        cancel = [close] {
            if (close)
                close(std::nullopt);
        };
    // Text of white space alone counts as empty, as it does in runImport.
    bool canImport = !busy && !cv::trimText(text).empty();
    // Only the content changes to a ring; the button's box around it stays, and its minimum height
    // of 34 keeps the row from shrinking.
    ViewRef importContent = busy ? makeView<BusyRing>(16, importLabel, ViewKey("openvpn-import/busy"))
                                 : makeView<CVText>(importLabel, CVBoxStyle({ .color = scheme.onPrimary, .fontWeight = 600 }));
    // While busy the button has no action but keeps its full opacity, so the ring is not dimmed.
    // Only a button waiting for text is drawn at 0.4.
    auto importButton = makeView<CVBox>(CVBox::Fields {
        .children = { importContent },
        .style = CVBoxStyle({ .padding = EdgeInsets { 16, 8, 16, 8 }, .borderRadius = CornerRadii::all(8), .backgroundColor = scheme.primary,
            .opacity = canImport || busy ? 1.0 : 0.4, .centered = true, .onPressed = canImport ? std::function<void()>(runImport) : nullptr,
            .label = importLabel, .minSize = Size { 0, 34 } }),
        .key = ViewKey("openvpn-import/import"),
    });
    auto buttons = makeView<CVBox>(CVBox::Fields {
        .children = { textButton(cancelLabel, cancel, scheme, "openvpn-import/cancel"), importButton },
        .layout = CVBoxLayout::row,
        .align = CVAlign::end,
        .crossAlign = CVCrossAlign::center,
        .spacing = 8,
        .key = ViewKey("dialog/buttons"),
    });

    // The width is the window's less 32, held between 280 and 500: a window of 1000 gives 500, one
    // of 400 gives 368, one of 300 gives 280.
    auto surface = makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVText>(title, CVBoxStyle({ .color = scheme.onSurface, .fontSize = 18, .fontWeight = 600, .headingLevel = 2 }),
                          ViewKey("dialog/title")),
            pathColumn, textHeader, textBox, buttons },
        .style = CVBoxStyle({ .padding = EdgeInsets { 24, 20, 24, 16 }, .borderRadius = CornerRadii::all(14), .backgroundColor = scheme.surface,
            .width = std::min(500.0, std::max(280.0, viewportInfoOf(context).size.width - 32)) }),
        .spacing = 12,
    });
    return dialogRole(title, surface);
}

namespace {

// Closes the dialog page holding it with the merged module.
class OpenVpnImportDialogPage final : public StatelessView {
public:
    OpenVpnImportDialogPage(Module module, OpenVpnTextImport import) : m_module(std::move(module)), m_import(std::move(import)) { }
    ViewRef build(ViewContext& context) const override
    {
        std::weak_ptr<const void> alive = context.lifetime();
        ViewContext* self = &context;
        // The callback may run long after this build, from the import task, so it tests the
        // lifetime before it uses the context pointer.
        return makeView<OpenVpnImportPage>(
            m_module,
            [alive, self](std::optional<Module> merged) {
                if (alive.expired())
                    return;
                // A merged module is popped wrapped in std::any, which mergedFromDialog unwraps.
                // Cancel pops without a value, and that is what tells the two apart.
                if (merged)
                    popNavigator(*self, std::any(*merged));
                else
                    popNavigator(*self);
            },
            m_import);
    }

private:
    Module m_module;
    OpenVpnTextImport m_import;
};

// Waits for the dialog's pop and gives back its module, or none when it was popped without a
// value.
cv::Task<std::optional<Module>> mergedFromDialog(cv::Task<std::optional<std::any>> pushed)
{
    std::optional<std::any> result = co_await pushed;
    if (result)
        if (const Module* merged = std::any_cast<Module>(&*result))
            co_return *merged;
    co_return std::nullopt;
}

} // namespace

// Not a coroutine itself: pushPage is called right away, and the returned task only waits for the
// result.
cv::Task<std::optional<Module>> importOpenVpnOn(CVRouter& router, Module module, OpenVpnTextImport import)
{
    // The builder keeps its own copies of module and import, because it may be called again after
    // this function has returned.
    auto pushed = router.pushPage([module, import](const RouteState& state) {
        return RoutePage { state.pageKey, makeView<OpenVpnImportDialogPage>(module, import), PageTransition::none(), true };
    });
    return mergedFromDialog(std::move(pushed));
}

} // namespace kestrine
