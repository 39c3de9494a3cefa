/*
 * Shows the connections as cards, all of them or just the one whose id the page was given. A
 * refresh loads the list into a slot, and build draws from the watched slots. Most buttons go
 * through runRemotePcsAction, which raises the busy flag, runs the action, reloads the list and
 * lowers the flag; meanwhile the periodic refresh holds back and the buttons ignore presses.
 * Coroutines carry a copy of the slots and check shown() after waiting, because the page may have
 * closed.
 */
#include "app/screens/remote_pcs/RemotePcsPage.h"

#include "app/screens/remote_pcs/RemotePcsActions.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/FormControls.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/controls/StyleModifiers.h"
#include "app/screens/settings/SettingsActions.h"

#include "app/tunnel/RemotePcsClient.h"

#include "corvane_core/support/Errors.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"
#include "corvane_ui/kit/gtk/Text.h"
#include "corvane_ui/navigation/gtk/PageStates.h"

namespace kestrine {

using namespace cv::ui;

namespace {

// A failure that arrives after the page has closed is dropped, as there is no error line left to
// show it.
void storeRemotePcsFailure(const RemotePcsPageSlots& page, std::exception_ptr failure)
{
    if (page.shown())
        page.error->setValue(cv::errorText(failure));
}

// Has no handler of its own: a failed fetch passes to runRemotePcsAction, which puts it on the
// error line, and any token already displayed stays.
cv::Task<void> fetchRemotePcsPairingToken(RemotePcsPageSlots page)
{
    cv::Task<std::string> fetching = remotePcsActions().pairingToken();
    std::string token = co_await fetching;
    if (page.shown())
        page.pairingToken->setValue(std::move(token));
}

// Only a real boolean true counts; a missing field, the number 1 or the string "true" reads as not
// enabled, which hides the proxy line and the Chrome button.
bool remotePcEnabled(const cv::Value& connection)
{
    auto found = connection.find("enabled");
    return found != connection.end() && found->is_boolean() && found->get<bool>();
}

// The text forms of a list field joined with ", "; "" when the field is no list.
std::string joinedRemotePcList(const cv::Value& connection, const char* key)
{
    auto found = connection.find(key);
    if (found == connection.end() || !found->is_array())
        return "";
    std::string joined;
    for (const auto& item : *found)
        joined += (joined.empty() ? "" : ", ") + (item.is_string() ? item.get<std::string>() : item.dump());
    return joined;
}

bool hasRemotePcConflicts(const cv::Value& connection)
{
    auto found = connection.find("conflicts");
    return found != connection.end() && found->is_array() && !found->empty();
}

ViewRef remotePcText(std::string text, CVBoxStyle style, std::optional<ViewKey> key = std::nullopt)
{
    return makeView<CVText>(std::move(text), std::move(style), std::move(key));
}

// A button that asks whether the page is busy at the moment of the press, not when it was built. A
// press that comes before the page has been rebuilt with the new state is therefore still refused.
class RemotePcButtonView final : public StatelessView {
public:
    RemotePcButtonView(std::string label, std::function<void()> onTap, std::function<bool()> busy, bool inAppBar)
        : m_label(std::move(label))
        , m_onTap(std::move(onTap))
        , m_busy(std::move(busy))
        , m_inAppBar(inAppBar)
    {
    }
    ViewRef build(ViewContext& context) const override
    {
        const ColorScheme& c = themeOf(context).colorScheme;
        // The main look is chosen by comparing the label, so a caller gets it only by passing
        // kAddRemotePcLabel itself.
        bool primary = m_label == kAddRemotePcLabel;
        // Local copies let the press handler own what it needs instead of pointing back at this
        // view.
        auto onTap = m_onTap;
        auto busy = m_busy;
        auto press = [onTap, busy] {
            // An empty busy function means the button is never held back, and an empty onTap makes
            // the press do nothing.
            if ((busy && busy()) || !onTap)
                return;
            onTap();
        };
        // "Add a remote PC" is the page's main action; the others are outlined action buttons, except
        // in the app bar, whose actions are text.
        CVBoxStyle look = primary  ? CVBoxStyle({ .borderRadius = CornerRadii::all(8), .color = c.onPrimaryContainer, .fontWeight = 600,
                                         .backgroundColor = c.primaryContainer })
            : m_inAppBar ? CVBoxStyle({ .color = c.primary, .fontWeight = 600 })
                         : pageButtonStyle(c, false);
        // Applied on top of whichever look was chosen, so the three variants share the padding,
        // the press handler and the 48 by 48 minimum size.
        CVBoxStyle style = look.copyWith({ .padding = EdgeInsets::all(12), .onPressed = press, .label = m_label, .minSize = Size { 48, 48 } });
        // A button as wide as its label, at the start of the column.
        return makeView<CVBox>(CVBox::Fields { .children = { makeView<CVText>(m_label, style) }, .layout = CVBoxLayout::row });
    }

private:
    std::string m_label;
    std::function<void()> m_onTap;
    std::function<bool()> m_busy;
    bool m_inAppBar;
};

} // namespace

// The lifetime token is tested before the raw context pointer is followed; swapping the two could
// touch a context that is already destroyed.
bool RemotePcsPageSlots::shown() const { return context && !alive.expired() && stillShown(*context); }

// Deals with a failed listing itself and does not pass it on, so a caller that awaits it carries
// on normally. On failure the previous list stays on screen under the error line.
cv::Task<void> refreshRemotePcs(RemotePcsPageSlots page)
{
    std::exception_ptr failure;
    std::vector<cv::Value> list;
    try {
        cv::Task<std::vector<cv::Value>> listing = remotePcsActions().list();
        list = co_await listing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        storeRemotePcsFailure(page, failure);
        co_return;
    }
    if (!page.shown())
        co_return;
    page.connections->setValue(std::move(list));
    // A successful load clears the error line whoever wrote it, including a message left by an
    // earlier action.
    page.error->setValue(std::string());
}

// Expects a page that is still shown, since the flag is set without a check, and does not itself
// test for an action already running; the buttons do that. The action is held by value so that its
// captures last until its task has finished.
cv::Task<void> runRemotePcsAction(RemotePcsPageSlots page, std::function<cv::Task<void>()> action)
{
    page.busy->setValue(true);
    std::exception_ptr failure;
    try {
        // The call sits inside the try as well, so an action that throws before returning a task
        // is reported the same way. When the action fails, the refresh is skipped.
        cv::Task<void> running = action();
        co_await running;
        cv::Task<void> refreshing = refreshRemotePcs(page);
        // The flag stays up during this reload too, which keeps the periodic refresh from starting
        // a second one beside it.
        co_await refreshing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        storeRemotePcsFailure(page, failure);
    if (page.shown())
        page.busy->setValue(false);
}

// Runs as an action, so the page counts as busy while the question is open. Declining is a normal
// return, not a failure, and the list is still reloaded afterwards.
cv::Task<void> removeRemotePc(ViewContext& context, cv::Value connection)
{
    std::string name = remotePcFieldText(connection, "name");
    std::string id = remotePcFieldText(connection, "id");
    cv::Task<bool> asking = askConfirmation(context, "Remove connection", "Remove " + name + "?");
    bool confirmed = co_await asking;
    if (!confirmed)
        co_return;
    cv::Task<void> deleting = remotePcsActions().remove(std::move(id));
    co_await deleting;
}

ViewRef remotePcButton(const std::string& label, std::function<void()> onTap, std::function<bool()> busy, bool inAppBar)
{
    return makeView<RemotePcButtonView>(label, std::move(onTap), std::move(busy), inAppBar);
}

std::string remotePcFieldText(const cv::Value& connection, const char* key)
{
    // Callers can pass whatever the engine listed: a value that is no object, a missing field and
    // a null all give "". A string is returned without quotes and the number 1514 becomes "1514".
    // An empty result thus does not tell a missing field from an empty one.
    if (!connection.is_object())
        return "";
    auto found = connection.find(key);
    if (found == connection.end() || found->is_null())
        return "";
    if (found->is_string())
        return found->get<std::string>();
    return found->dump();
}

// For kind "wireguard", state "connected", rx 1200 and tx 300 this gives "wireguard · connected ·
// ↓ 1200 B · ↑ 300 B". Counters are printed as they come, without scaling to larger units.
std::string remotePcStatusLine(const cv::Value& connection)
{
    return remotePcFieldText(connection, "kind") + " \u00B7 " + remotePcFieldText(connection, "state") + " \u00B7 \u2193 "
        + remotePcFieldText(connection, "rx") + " B \u00B7 \u2191 " + remotePcFieldText(connection, "tx") + " B";
}

std::string remotePcRoute(const std::string& id) { return "/remote_pcs/" + encodeRemotePcsPathSegment(id); }

RemotePcsPage::RemotePcsPage(std::optional<std::string> connectionId)
    : StatelessView(ViewKey("remote-pcs"))
    , m_connectionId(std::move(connectionId))
{
}

ViewRef RemotePcsPage::build(ViewContext& context) const
{
    RemotePcsPageSlots page;
    page.context = &context;
    page.alive = context.lifetime();
    page.connections = stateSlot<std::vector<cv::Value>>(context, {});
    page.error = stateSlot<std::string>(context, std::string());
    page.busy = stateSlot<bool>(context, false);
    page.pairingToken = stateSlot<std::string>(context, std::string());
    // Build runs again whenever a watched slot changes, and a refresh writes such slots. Spawning
    // the load directly here would let each load cause the next one.
    runOnceAfterFrame(context, [page] { cv::spawn(refreshRemotePcs(page)); });
    refreshPeriodically(context, [page] {
        // A running action reloads the list at its end, so a tick that falls within it can be
        // skipped.
        if (!page.busy->value())
            cv::spawn(refreshRemotePcs(page));
    });

    std::vector<cv::Value> connections = watchProvider(*page.connections);
    std::string error = watchProvider(*page.error);
    bool busy = watchProvider(*page.busy);
    std::string token = watchProvider(*page.pairingToken);

    const ColorScheme& c = themeOf(context).colorScheme;
    CVBoxStyle secondary({ .color = c.onSurfaceVariant, .fontSize = 14 });
    CVBoxStyle plain({ .color = c.onSurface, .fontSize = 14 });
    CVBoxStyle failure({ .color = c.error, .fontSize = 14 });
    // shown() comes first so that the slot is not read once the page is gone; a closed page counts
    // as not busy.
    auto busyNow = [page] { return page.shown() && page.busy->value(); };
    // Turns a function that makes a task into a press handler; the task is created only on the
    // press, inside runRemotePcsAction.
    auto asAction = [page](std::function<cv::Task<void>()> run) { return [page, run] { cv::spawn(runRemotePcsAction(page, run)); }; };
    // Each button made here shares the busy test, so even those that only open another page do
    // nothing while an action runs.
    auto button = [&](const std::string& label, std::function<void()> onTap) { return remotePcButton(label, std::move(onTap), busyNow); };

    std::vector<ViewRef> body;
    body.push_back(remotePcText("Every PC, side by side", CVBoxStyle({ .color = c.onSurface, .fontSize = 24, .fontWeight = 600, .headingLevel = 2 })));
    body.push_back(remotePcText(kRemotePcsIntro, secondary));
    if (!error.empty())
        body.push_back(remotePcText(error, failure, ViewKey("remote-pcs/error")));
    if (busy) {
        ProxyBehaviour progress;
        progress.semantics.role = SemanticsRole::progressBar;
        progress.semantics.label = "Updating connections";
        progress.semantics.mergeChildren = true;
        body.push_back(makeView<ProxyView>(progress, makeView<CVLoadingBar>(), ViewKey("remote-pcs/busy")));
    }
    body.push_back(button(kAddRemotePcLabel, [] { openPage("/remote_pcs/add"); }));
    body.push_back(button("Start Remote PCs at login", asAction([] { return remotePcsActions().startAtLogin(); })));
    body.push_back(button("Stop starting Remote PCs at login", asAction([] { return remotePcsActions().stopStartingAtLogin(); })));
    body.push_back(button("Show Chrome pairing token", asAction([page] { return fetchRemotePcsPairingToken(page); })));
    if (!token.empty())
        body.push_back(remotePcText(token, CVBoxStyle({ .color = c.onSurface, .fontSize = 14, .fontFamily = std::string("monospace"),
                                                .semanticLabel = std::string("Chrome pairing token") }),
            ViewKey("remote-pcs/token")));
    if (connections.empty())
        body.push_back(remotePcText(kNoRemotePcsText, secondary, ViewKey("remote-pcs/empty")));

    // With an id the page skips the other cards, leaves out the "Open" button and adds "Remove",
    // which the full list does not offer.
    bool single = m_connectionId.has_value();
    ViewContext* self = &context;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const cv::Value& connection = connections[i];
        std::string id = remotePcFieldText(connection, "id");
        if (single && id != *m_connectionId)
            continue;
        std::string name = remotePcFieldText(connection, "name");
        // Nothing is offered for an id that breaks the id rule: it could bend a route or a request.
        bool valid = isValidRemotePcId(id);
        bool enabled = remotePcEnabled(connection);
        std::vector<ViewRef> card;
        if (!single && valid)
            card.push_back(button("Open " + name, [id] { openPage(remotePcRoute(id)); }));
        card.push_back(remotePcText(name, CVBoxStyle({ .color = c.onSurface, .fontSize = 20, .fontWeight = 600 })));
        card.push_back(remotePcText(remotePcStatusLine(connection), secondary));
        card.push_back(remotePcText(joinedRemotePcList(connection, "routes"), plain));
        if (enabled)
            card.push_back(remotePcText("Local proxy \u00B7 127.0.0.1:" + remotePcFieldText(connection, "port"), plain));
        if (hasRemotePcConflicts(connection))
            card.push_back(remotePcText("Destination overlap with " + joinedRemotePcList(connection, "conflicts") + ". Use separate Chrome profiles.", failure));
        // For an invalid id the fixed message takes the place of whatever error the engine
        // reported.
        std::string problem = valid ? remotePcFieldText(connection, "error") : std::string(kInvalidRemotePcConnection);
        if (!problem.empty())
            card.push_back(remotePcText(problem, failure));
        std::string authUrl = remotePcFieldText(connection, "authURL");
        if (!authUrl.empty()) {
            card.push_back(button("Sign in to Tailscale", asAction([authUrl] { return remotePcsActions().openSignIn(authUrl); })));
            card.push_back(remotePcText(authUrl, CVBoxStyle({ .color = c.onSurface, .fontSize = 14, .semanticLabel = std::string("Tailscale sign-in URL") })));
        }
        if (valid) {
            if (enabled) {
                auto port = connection.find("port");
                // A port that is no integer goes to the browser call as 0, which refuses it.
                std::int64_t number = port != connection.end() && port->is_number_integer() ? port->get<std::int64_t>() : 0;
                card.push_back(button("Open Chrome profile for " + name, asAction([id, number] { return remotePcsActions().openChromeProfile(id, number); })));
            }
            if (single)
                card.push_back(button("Remove " + name, asAction([self, connection] { return removeRemotePc(*self, connection); })));
            // Only the exact state "disconnected" offers "Connect"; others, such as a connection
            // still being set up or a missing state, offer "Disconnect".
            std::string verb = remotePcFieldText(connection, "state") == "disconnected" ? "Connect" : "Disconnect";
            // The handler keeps its own copy of the connection, so toggle receives the same state
            // from which the label was chosen, even if the list has been reloaded since.
            card.push_back(button(verb + " " + name, asAction([connection] { return remotePcsActions().toggle(connection); })));
        }
        // The key uses the position in the full list, which is unique even when ids are missing or
        // repeated. On a single page the third connection keeps the key "remote-pc:2".
        body.push_back(makeView<CVBox>(CVBox::Fields { .children = std::move(card),
            .style = CVBoxStyle({ .padding = EdgeInsets::all(16), .borderRadius = CornerRadii::all(12), .backgroundColor = c.surface }),
            .spacing = 8,
            .key = ViewKey("remote-pc:" + std::to_string(i)) }));
    }
    body.push_back(remotePcText(kRemotePcsOverlapNote, secondary));
    body.push_back(button("System-wide VPN profiles", [] { openPage("/"); }));

    CVBoxStyle column = withMaxWidth(centeredStyle(CVBoxStyle({ .padding = EdgeInsets::all(24) })), 720);
    ViewRef content = makeView<CVBox>(CVBox::Fields { .children = std::move(body), .style = column, .spacing = 16, .key = ViewKey("remote-pcs/body") });
    // Calls the refresh directly, so the busy flag and the loading bar stay untouched; busyNow
    // still blocks it during an action. The last argument selects the text look for the app bar.
    ViewRef refresh = remotePcButton("Refresh connections", [page] { cv::spawn(refreshRemotePcs(page)); }, busyNow, true);
    return appPageView(kRemotePcsTitle, std::move(content), {}, { refresh });
}

} // namespace kestrine
