/*
 * Shows a file's name and folder and offers to import it. Two slots carry the page through its
 * states: neither set shows Cancel and Import, busy shows a ring, and an outcome shows its message
 * with OK. Import sets busy and spawns importOpenedFile, which turns both success and an exception
 * into one OpenFileOutcome for build to draw. redirectOpenFile checks the query's path separately,
 * before a page is made from it.
 */
#include "app/screens/import/OpenFilePage.h"

#include "app/screens/import/PageLeaving.h"

#include "app/screens/home/BusyRing.h"
#include "app/screens/home/HomeOperations.h"

#include "app/screens/controls/AppPageFrame.h"
#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/FormControls.h"
#include "app/screens/controls/PageFocus.h"
#include "app/screens/controls/StyleModifiers.h"

#include "app/model/Localization.h"
#include "app/model/StateSlots.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/core/ViewportInfo.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"

namespace kestrine {

using namespace cv::ui;

namespace {

// The text is shown in either case; failed only chooses its colour.
struct OpenFileOutcome {
    std::string text;
    bool failed = false;
    bool operator==(const OpenFileOutcome&) const = default;
};

cv::Task<void> importOpenedFile(ViewContext* page, std::weak_ptr<const void> alive, std::string path, StateSlot<bool> busy,
    StateSlot<std::optional<OpenFileOutcome>> outcome)
{
    OpenFileOutcome result;
    // The task is spawned and its starter does not wait for it, so a failure is turned into text
    // here for the page to show.
    try {
        cv::Task<PickedFilesImport> run = homeOperations().importPickedFiles({ cv::CVPickedFile { openFileName(path), path, std::nullopt } });
        PickedFilesImport imported = co_await run;
        result.text = imported.summaryText();
    } catch (const std::exception& error) {
        result = OpenFileOutcome { errorAlertText(error), true };
    }
    // The page can go away during the import. The import's own result stands; only the report is
    // dropped.
    if (alive.expired() || !stillShown(*page))
        co_return;
    // The outcome is set before busy is cleared. In the other order a rebuild between the two
    // would find neither and offer Import again for a file just imported.
    outcome.setValue(result);
    busy.setValue(false);
}

ViewRef pageButton(const ThemeData& theme, const std::string& label, std::function<void()> press, bool filled, const std::string& key)
{
    return makeView<CVText>(label, pageButtonStyle(theme.colorScheme, filled).copyWith({ .onPressed = std::move(press), .label = label }),
        ViewKey(key));
}

} // namespace

std::optional<std::string> redirectOpenFile(const std::map<std::string, std::string>& query)
{
    auto found = query.find("path");
    // The empty test must come before front(), which is undefined on an empty string.
    // "/tmp/a.conf" passes, "a.conf" is sent to "/".
    if (found == query.end() || found->second.empty() || found->second.front() != '/')
        return std::string("/");
    return std::nullopt;
}

// "/etc/vpn/a.conf" gives "a.conf"; a path without a slash is returned whole, and one ending in a
// slash gives an empty name.
std::string openFileName(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string openFileFolder(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return "";
    // For "/a.conf" the slash is at 0 and the substring would be empty, so the root is named
    // outright. "/etc/vpn/a.conf" gives "/etc/vpn".
    return slash == 0 ? "/" : path.substr(0, slash);
}

OpenFilePage::OpenFilePage(std::string path) : StatelessView(ViewKey("open-file")), m_path(std::move(path)) { }

ViewRef OpenFilePage::build(ViewContext& context) const
{
    const ThemeData& theme = themeOf(context);
    auto busy = stateSlot<bool>(context, false);
    auto outcome = stateSlot<std::optional<OpenFileOutcome>>(context, std::nullopt);
    bool running = watchProvider(busy);
    std::optional<OpenFileOutcome> result = watchProvider(outcome);
    std::weak_ptr<const void> alive = context.lifetime();
    ViewContext* page = &context;
    // Shared by Cancel and OK. The handler holds a raw page pointer, so it tests the lifetime
    // before using it.
    auto leave = [page, alive] {
        if (!alive.expired())
            leavePage(*page);
    };
    // Name and folder are shown in every state; the result and the buttons are added below them.
    std::vector<ViewRef> parts {
        makeView<CVText>(openFileName(m_path), CVBoxStyle({ .color = theme.colorScheme.onSurface, .fontSize = 17, .fontWeight = 600 }),
            ViewKey("open-file/name")),
        makeView<CVText>(openFileFolder(m_path), CVBoxStyle({ .color = theme.colorScheme.onSurfaceVariant }), ViewKey("open-file/folder")),
    };
    std::vector<ViewRef> actions;
    // Tested before running, because the outcome arrives while busy is still set.
    if (result) {
        parts.push_back(makeView<CVText>(result->text,
            CVBoxStyle({ .color = result->failed ? Color::fromRgb(255, 59, 48) : theme.colorScheme.onSurface }), ViewKey("open-file/result")));
        actions.push_back(pageButton(theme, localize("global.nouns.ok"), leave, true, "open-file/ok"));
    } else if (running) {
        actions.push_back(makeView<BusyRing>(20, localize("global.actions.import"), ViewKey("open-file/busy")));
    } else {
        // Copied so that the handler holds the path itself and not this view object.
        std::string path = m_path;
        auto import = [page, alive, path, busy, outcome] {
            // busy is read at the press, and set before the spawn, so two quick presses on the
            // same build start one import.
            if (alive.expired() || busy.value())
                return;
            busy.setValue(true);
            cv::spawn(importOpenedFile(page, alive, path, busy, outcome));
        };
        actions.push_back(pageButton(theme, localize("global.actions.cancel"), leave, false, "open-file/cancel"));
        actions.push_back(pageButton(theme, localize("global.actions.import"), import, true, "open-file/import"));
    }
    parts.push_back(makeView<CVBox>(CVBox::Fields { .children = std::move(actions), .layout = CVBoxLayout::row, .align = CVAlign::end, .spacing = 12 }));
    auto column = makeView<CVBox>(CVBox::Fields {
        .children = std::move(parts),
        .style = CVBoxStyle({ .padding = EdgeInsets::all(16), .width = std::min(720.0, viewportInfoOf(context).size.width) }),
        .crossAlign = CVCrossAlign::start,
        .spacing = 12,
    });
    // While the import runs the page stays, as Cancel is gone too.
    ViewRef leading = running ? nullptr : pageLeadingControl(context);
    return makeView<AppPageFrame>(localize("global.actions.import"), makeView<CVBox>(CVBox::Fields { .children = { column }, .crossAlign = CVCrossAlign::center }),
        std::move(leading));
}

} // namespace kestrine
