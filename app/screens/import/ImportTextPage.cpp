/*
 * Keeps the pasted text and a busy flag in state slots and runs the import as a spawned task. The
 * button and the key handler both end in importTextAction, which turns away blank text and a
 * second run, sets busy and spawns runTextImport. That task runs importTextThenLeave under the
 * error alert: success leaves the page, while a failure skips the leaving and busy is cleared for
 * another try. A task can outlive the page, so after each wait the weak lifetime pointer is tested
 * before the raw page pointer is used.
 */
#include "app/screens/import/ImportTextPage.h"

#include "app/screens/import/MonospaceText.h"
#include "app/screens/import/PageLeaving.h"

#include "app/screens/home/BusyRing.h"
#include "app/screens/home/HomeOperations.h"
#include "app/screens/home/PageKeys.h"

#include "app/screens/controls/AppPageFrame.h"
#include "app/screens/controls/FormControls.h"
#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/PageFocus.h"

#include "app/model/Localization.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/GtkHost.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"

#include <gtk/gtk.h>

namespace kestrine {

using namespace cv::ui;

// A const at namespace scope would be private to this source file; the extern declaration in the
// included header is what lets other files link to it.
const char* const kImportTextPlaceholder = "[Interface]\n"
                                           "PrivateKey = …\n"
                                           "Address = 10.0.0.2/32\n"
                                           "\n"
                                           "— or —\n"
                                           "\n"
                                           "client\n"
                                           "remote vpn.example.com 1194";

namespace {

// The field's height with its padding; the text scrolls beyond it.
constexpr double kImportTextFieldHeight = 240;

// Empty text counts as blank, since the loop finds nothing. The cast matters because std::isspace
// is undefined for negative values, and the bytes of UTF-8 letters such as "é" are negative where
// char is signed.
bool isBlankText(const std::string& text)
{
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The parameters are taken by value because the coroutine goes on after its caller has returned;
// references could dangle. An exception from the import passes out of the co_await, so the page is
// not left and the wrapper in runTextImport receives it.
cv::Task<void> importTextThenLeave(ViewContext* page, std::weak_ptr<const void> alive, std::string text)
{
    Profile profile = co_await homeOperations().importProfileText(std::move(text), localize("placeholders.profile.imported_name"));
    (void)profile;
    if (!alive.expired())
        leavePage(*page);
}

cv::Task<void> runTextImport(ViewContext* page, std::weak_ptr<const void> alive, std::string text, StateSlot<bool> busy)
{
    // The title is a local of the coroutine, so it lives until the wrapped run has finished.
    std::string title = localize("global.actions.import");
    cv::Task<void> run = runWithErrorAlert(*page, [page, alive, text] { return importTextThenLeave(page, alive, text); }, title);
    co_await run;
    // After a successful import the page has usually been left already, and its slot must not be
    // written then. This matters mostly after a failure, when the page is still there and needs
    // its button back.
    if (!alive.expired() && stillShown(*page))
        busy.setValue(false);
}

} // namespace

// Both slots are read at the moment of the press, not taken from the last build, so a handler made
// by an older build still acts on the current text.
void importTextAction(ViewContext& page, const StateSlot<std::string>& text, const StateSlot<bool>& busy)
{
    std::string typed = text.value();
    if (isBlankText(typed) || busy.value())
        return;
    // Set before the task is spawned: a second press or key that arrives before the page is
    // rebuilt then stops at the test above.
    busy.setValue(true);
    cv::spawn(runTextImport(&page, page.lifetime(), std::move(typed), busy));
}

ImportTextPage::ImportTextPage() : StatelessView(ViewKey("import-text")) { }

ViewRef ImportTextPage::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    // The slots are handles that the handlers below copy and use later; watchProvider reads their
    // values for this build.
    auto text = stateSlot<std::string>(context, std::string());
    auto busy = stateSlot<bool>(context, false);
    std::string typed = watchProvider(text);
    bool running = watchProvider(busy);
    // The field is only described during build and has no widget to focus until the frame is done.
    // The page may be gone by then, hence the lifetime test.
    runOnceAfterFrame(context, [page = &context, alive = std::weak_ptr<const void>(context.lifetime())] {
        if (!alive.expired())
            focusFirstTextField(*page);
    });
    std::string title = localize("views.app.toolbar.import_text.title");
    EntryProps entry;
    // The field shows the slot's text and onChanged writes each edit back, so the slot stays the
    // one source for the placeholder, the button and the import.
    entry.text = typed;
    entry.label = title;
    entry.minLines = 8;
    entry.onChanged = [text](const std::string& value) { text.setValue(value); };
    // The text fills a box of its own height and scrolls inside it: it wraps at the field's width and
    // a long configuration keeps Import on screen.
    std::vector<ViewRef> layers { makeView<CVPositioned>(
        makeView<ScrollView>(makeView<TextAreaView>(std::move(entry), ViewKey("import-text/field")), ScrollAxis::vertical, nullptr,
            ViewKey("import-text/field-scroll"), true),
        ChildPosition { .left = 0, .top = 0, .right = 0, .bottom = 0 }) };
    // A text view has no placeholder of its own: the lines stand over it while it is empty.
    if (typed.empty())
        layers.push_back(makeView<CVPositioned>(makeView<LabelView>(kImportTextPlaceholder,
                                                    LabelStyle { .fontFamily = "monospace", .fontSize = 13, .color = theme.colorScheme.onSurfaceVariant.withAlpha(160) }),
            ChildPosition { .left = 4, .top = 2 }));
    // MonospaceText encloses the whole box so that it finds the text view inside. It styles text
    // views only, which is why the placeholder label sets the same family and size 13 itself; the
    // two must be changed together.
    auto field = makeView<CVBox>(CVBox::Fields {
        .children = {
            makeView<CVText>(title, CVBoxStyle({ .color = theme.colorScheme.onSurface, .fontSize = 12, .fontWeight = 600 })),
            makeView<MonospaceText>(makeView<CVBox>(CVBox::Fields {
                .children = std::move(layers),
                .style = CVBoxStyle({ .padding = EdgeInsets::all(8), .borderRadius = CornerRadii::all(8), .backgroundColor = theme.colorScheme.surface, .height = kImportTextFieldHeight }),
                .layout = CVBoxLayout::stack,
            })),
        },
        .spacing = 4,
    });
    std::string importLabel = localize("global.actions.import");
    // Decides only how the button looks and whether it has a handler; importTextAction tests the
    // text again.
    bool enabled = !isBlankText(typed);
    std::weak_ptr<const void> alive = context.lifetime();
    ViewContext* page = &context;
    ViewRef action;
    // The ring takes the button's place, so there is nothing to press during an import. The keys
    // still reach importTextAction, which returns because busy is set.
    if (running) {
        action = makeView<BusyRing>(20, importLabel, ViewKey("import-text/busy"));
    } else {
        // Left empty for blank text, which gives a dimmed button without an action.
        std::function<void()> press;
        if (enabled)
            press = [page, alive, text, busy] {
                if (!alive.expired())
                    importTextAction(*page, text, busy);
            };
        action = makeView<CVText>(importLabel,
            CVBoxStyle({ .padding = EdgeInsets { 18, 10, 18, 10 }, .borderRadius = CornerRadii::all(20), .color = theme.colorScheme.onPrimary,
                .fontWeight = 600, .backgroundColor = theme.colorScheme.primary, .opacity = enabled ? 1.0 : 0.4, .onPressed = press,
                .label = importLabel }),
            ViewKey("import-text/import"));
    }
    // The column is as wide as the window up to 720: a window of 500 gives 500, one of 1000 gives
    // 720, which the outer box then centres.
    auto column = makeView<CVBox>(CVBox::Fields {
        .children = {
            makeView<CVText>(localize("views.app.toolbar.import_text.caption"), CVBoxStyle({ .color = theme.colorScheme.onSurfaceVariant })),
            field,
            makeView<CVBox>(CVBox::Fields { .children = { action }, .layout = CVBoxLayout::row, .align = CVAlign::end }),
        },
        .style = CVBoxStyle({ .padding = EdgeInsets::all(16), .width = std::min(720.0, viewportInfoOf(context).size.width) }),
        .spacing = 12,
    });
    auto centred = makeView<CVBox>(CVBox::Fields { .children = { column }, .crossAlign = CVCrossAlign::center });
    // GDK reports the keypad's Enter as a key of its own, so both are tested. A match returns true
    // even when blank text or a running import makes the action do nothing.
    auto keys = [text, busy](ViewContext& target, const KeyEvent& event) {
        if (!isCommandKey(event, GDK_KEY_Return) && !isCommandKey(event, GDK_KEY_KP_Enter))
            return false;
        importTextAction(target, text, busy);
        return true;
    };
    return makeView<PageKeys>(keys, makeView<AppPageFrame>(title, centred, pageLeadingControl(context)));
}

} // namespace kestrine
