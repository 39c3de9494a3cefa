/*
 * Takes an issue report from a settings row through a comment dialog to a mailto address handed to
 * openLink. Tapping the row spawns a coroutine that waits for the dialog; the dialog's page pops
 * the navigator with the typed text or with nothing, and that result resumes the coroutine. The
 * text is then trimmed, set into a fixed body, percent-encoded and opened. A busy slot joins both
 * ends: the action sets it, and the row watches it to show a ring. Waiting can outlast the view,
 * so a context is passed on as a raw pointer with a weak lifetime to test first.
 */
#include "app/screens/settings/ReportIssue.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/FormControls-private.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/home/BusyRing.h"
#include "app/screens/settings/BuildSettings.h"
#include "app/screens/settings/SettingsActions.h"

#include "app/model/Localization.h"

#include "corvane_core/support/TextTrim.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

namespace kestrine {

using namespace cv::ui;

namespace {

// Compares plain ASCII ranges, so the locale has no say and bytes from 0x80 up, the parts of
// multi-byte UTF-8 characters, are escaped.
bool keptInUriComponent(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos;
}

// The callback alone picks the form: a filled one gives a pressable text, an empty one the
// disabled button, which is also the only user of disabledKey. The colour is used as given in both
// forms, so the caller has to pass the disabled colour itself.
ViewRef reportDialogButton(const std::string& label, std::function<void()> onPressed, Color color, const char* disabledKey)
{
    CVBoxStyle::Fields style { .padding = EdgeInsets { 14, 8, 14, 8 }, .borderRadius = CornerRadii::all(8), .color = color, .fontWeight = 600,
        .label = label };
    if (onPressed) {
        // Named "cv-control:<label>" like every pressable text.
        style.onPressed = std::move(onPressed);
        return makeView<CVText>(label, CVBoxStyle(std::move(style)));
    }
    // Dimmed and announced as a disabled button; a tap on it stays with it (not with the scrim).
    return makeView<ProxyView>(
        ProxyBehaviour { .onTap = [] { }, .semantics = Semantics { .role = SemanticsRole::button, .label = label, .enabled = false } },
        makeView<CVText>(label, CVBoxStyle(std::move(style))), ViewKey(disabledKey));
}

// Closes the dialog page holding it with the comment given to the dialog's callback.
class ReportIssueDialogPage final : public StatelessView {
public:
    ViewRef build(ViewContext& context) const override
    {
        // The callback runs on a later tap, when this page may be gone, so the lifetime is tested
        // before the raw pointer is followed.
        std::weak_ptr<const void> alive = context.lifetime();
        ViewContext* self = &context;
        return makeView<ReportIssueDialog>([alive, self](std::optional<std::string> comment) {
            if (alive.expired())
                return;
            // The std::any must hold exactly a std::string, the type commentOf casts back to.
            // Cancel pops without a value, which arrives there as no comment.
            if (comment)
                popNavigator(*self, std::any(*comment));
            else
                popNavigator(*self);
        });
    }
};

// Takes the task by value so that the coroutine frame owns it while it is suspended.
cv::Task<std::optional<std::string>> commentOf(cv::Task<std::optional<std::any>> pushed)
{
    std::optional<std::any> result = co_await pushed;
    if (!result)
        co_return std::nullopt;
    // The pointer form of any_cast gives null for another type instead of throwing, so an
    // unexpected result counts as no comment.
    if (const std::string* comment = std::any_cast<std::string>(&*result))
        co_return *comment;
    co_return std::nullopt;
}

cv::Task<std::optional<std::string>> noComment() { co_return std::nullopt; }

// The parameters are copies because the coroutine can go on after the build that made the tap
// handler has returned.
cv::Task<void> reportIssueFromRow(ViewContext* context, std::weak_ptr<const void> alive, StateSlot<bool> busy)
{
    if (alive.expired())
        co_return;
    // reportIssueAction rethrows what openLink throws; running it through runWithErrorAlert keeps
    // that failure from leaving the spawned task unhandled.
    std::function<cv::Task<void>()> action = [context, busy] { return reportIssueAction(*context, busy); };
    cv::Task<void> running = runWithErrorAlert(*context, std::move(action));
    co_await running;
}

} // namespace

// Works on bytes, so one character can give several escapes: "é" is C3 A9 and becomes %C3%A9. "a
// b&c" becomes a%20b%26c, which keeps an ampersand in the comment from starting a new mailto
// field.
std::string encodeUriComponent(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char ch : text) {
        // A plain char may be signed; without the cast the byte 0xC3 could be negative and c >> 4
        // would index before the start of kHex.
        auto c = static_cast<unsigned char>(ch);
        if (keptInUriComponent(c)) {
            encoded += char(c);
            continue;
        }
        // High half first: 0x2F gives 2, then F, so "%2F".
        encoded += '%';
        encoded += kHex[c >> 4];
        encoded += kHex[c & 0xF];
    }
    return encoded;
}

std::string reportIssueBody(std::string_view comment)
{
    std::string body = "Hi,\n\n";
    body += comment;
    body += "\n\n--\n\nApp: ";
    body += kAppName;
    body += " ";
    body += kAppVersion;
    body += " [corvane]\nOS: linux\nDevice: unknown\nPurchased: []\n\n--\n\nRegards";
    return body;
}

// The body is assembled first and encoded as a whole, while the separators ? & = stay literal. The
// address is inserted unencoded, so it must already be valid in a mailto link.
std::string reportIssueMailto(std::string_view comment)
{
    return "mailto:" + aboutBuildSettings().supportAddress + "?subject=" + encodeUriComponent(kReportIssueSubject) + "&body="
        + encodeUriComponent(reportIssueBody(comment));
}

ViewRef ReportIssueRow::build(ViewContext& context) const
{
    StateSlot<bool> busy = stateSlot<bool>(context, false);
    bool isBusy = watchProvider(busy);
    ValueRow row { .key = "diagnostics/report-issue", .label = localize("views.diagnostics.report_issue.title") };
    ViewRef ring;
    if (isBusy) {
        // No onTap is set in this branch, so a second tap cannot start another report while the
        // link is being opened.
        ring = makeView<CVBox>(CVBox::Fields { .child = makeView<BusyRing>(18, localize("global.nouns.loading"), ViewKey("diagnostics/report-issue/busy")),
            .style = CVBoxStyle({ .centered = true }) });
    } else {
        ViewContext* self = &context;
        std::weak_ptr<const void> alive = context.lifetime();
        row.onTap = [self, alive, busy] { cv::spawn(reportIssueFromRow(self, alive, busy)); };
    }
    return forms::valueRowView(row, std::nullopt, ring);
}

ViewRef ReportIssueDialog::build(ViewContext& context) const
{
    StateSlot<std::string> comment = stateSlot<std::string>(context, std::string());
    std::string text = watchProvider(comment);
    const ColorScheme& scheme = themeOf(context).colorScheme;
    // The handlers capture this copy instead of `this`, so they do not depend on the view object
    // staying alive.
    auto close = m_close;
    std::string title = localize("views.diagnostics.report_issue.title");

    std::vector<ViewRef> children;
    children.push_back(makeView<CVText>(title, CVBoxStyle({ .color = scheme.onSurface, .fontSize = 18, .fontWeight = 600, .headingLevel = 2 }),
        ViewKey("dialog/title")));
    // On the page's background, so that the field shows where to type.
    CVBoxStyle field = editableTextStyle(CVBoxStyle({ .padding = EdgeInsets::all(8), .borderRadius = CornerRadii::all(8), .color = scheme.onSurface,
                                             .fontSize = 15, .backgroundColor = themeOf(context).pageBackground, .minSize = Size { 0, 96 } }),
        [comment](const std::string& changed) { comment.setValue(changed); },
        EditableTextOptions { .label = localize("global.nouns.comment"), .multiline = true });
    children.push_back(makeView<CVText>(text, field, ViewKey("report-issue/comment")));

    // Left empty for a blank comment, which reportDialogButton turns into the disabled form: " \n"
    // disables Send, " hi " enables it. Each edit writes the slot watched above, so this is
    // decided anew as the user types.
    std::function<void()> send;
    if (!cv::trimText(text).empty())
        send = [close, comment] {
            if (close)
                close(comment.value());
        };
    // send is copied into its button, not moved, because the same call also tests it to pick the
    // colour and the order of arguments is not fixed.
    children.push_back(makeView<CVBox>(CVBox::Fields {
        .children = { reportDialogButton(localize("global.actions.cancel"), [close] { if (close) close(std::nullopt); }, scheme.primary, "report-issue/cancel-disabled"),
            reportDialogButton(localize("global.actions.send"), send, send ? scheme.primary : disabledColor(scheme), "report-issue/send-disabled") },
        .layout = CVBoxLayout::row,
        .align = CVAlign::end,
        .crossAlign = CVCrossAlign::center,
        .key = ViewKey("dialog/buttons"),
    }));
    auto surface = makeView<CVBox>(CVBox::Fields {
        .children = std::move(children),
        .style = CVBoxStyle({ .padding = EdgeInsets { 24, 20, 16, 12 }, .borderRadius = CornerRadii::all(14), .backgroundColor = scheme.surface,
            .width = 420 }),
        .spacing = 12,
    });
    return dialogRole(title, surface);
}

// Not a coroutine itself: pushPage is called at once, and the returned task only translates its
// result. Without a navigator the answer is the same as for Cancel.
cv::Task<std::optional<std::string>> askIssueComment(ViewContext& context)
{
    CVRouter* router = navigatorOf(context);
    if (!router)
        return noComment();
    return commentOf(router->pushPage([](const RouteState& state) {
        return RoutePage { state.pageKey, makeView<ReportIssueDialogPage>(), PageTransition::none(), true };
    }));
}

cv::Task<void> reportIssueAction(ViewContext& context, StateSlot<bool> busy)
{
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    cv::Task<std::optional<std::string>> asked = askIssueComment(context);
    std::optional<std::string> answer = co_await asked;
    if (!answer)
        co_return;
    std::string trimmed = cv::trimmedText(*answer);
    // The dialog may have been open for long, so the page is checked again. The lifetime test has
    // to come before stillShown, which is given the dereferenced pointer.
    if (trimmed.empty() || alive.expired() || !stillShown(*self))
        co_return;
    busy.setValue(true);
    // The exception is kept until busy is reset, so one reset serves success and failure alike;
    // otherwise a failed openLink would leave the row showing its ring for good.
    std::exception_ptr failure;
    try {
        cv::Task<void> opened = openLink(reportIssueMailto(trimmed));
        co_await opened;
    } catch (...) {
        failure = std::current_exception();
    }
    busy.setValue(false);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kestrine
