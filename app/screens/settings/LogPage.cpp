/*
 * Shows the app log or a tunnel log as one block of text, with actions on it. For a tunnel log,
 * build starts refreshes that write the selected file and its lines into two slots, which later
 * builds watch. A named file is read in one piece, while the newest file goes through a
 * TunnelLogFollower that remembers its position between ticks and is kept across builds. The
 * follower's reading flag lets one refresh run at a time, and a failed refresh leaves what is
 * shown in place.
 */
#include "app/screens/settings/LogPage.h"

#include "app/screens/controls/Dialogs.h"
#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/controls/FormControls.h"
#include "app/screens/controls/SnackMessages.h"
#include "app/screens/settings/SettingsActions.h"

#include "app/model/AppGlobals.h"
#include "app/model/AppLog.h"
#include "app/model/Localization.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/bindings/Share.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Primitives.h"

namespace kestrine {

using namespace cv::ui;

namespace {

// Puts a break between lines and none after the last, so no lines give an empty text, which the
// page's actions test for.
std::string joinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += '\n';
        text += lines[i];
    }
    return text;
}

void storeIfChanged(StateSlot<std::optional<TunnelLogFile>> selected, StateSlot<std::vector<std::string>> lines,
    const std::optional<TunnelLogFile>& found, std::vector<std::string> shown)
{
    // Files are compared by path alone: a followed log whose other details changed does not count
    // as a new selection. Skipping equal values spares the page a rebuild on ticks that brought
    // nothing.
    auto pathOf = [](const std::optional<TunnelLogFile>& file) { return file ? std::optional<std::string>(file->path) : std::nullopt; };
    if (pathOf(found) != pathOf(selected.value()))
        selected.setValue(found);
    if (shown != lines.value())
        lines.setValue(std::move(shown));
}

cv::Task<std::optional<TunnelLogFile>> newestTunnelLogFile(std::shared_ptr<const TunnelLogStore> store)
{
    cv::Task<std::vector<TunnelLogFile>> listed = listTunnelLogFiles(store);
    std::vector<TunnelLogFile> files = co_await listed;
    if (files.empty())
        co_return std::nullopt;
    // Relies on the listing putting the newest file first.
    co_return files.front();
}

// One tick of the live view: reads what the newest file gained since the last tick.
cv::Task<bool> followNewest(std::shared_ptr<const TunnelLogStore> store, std::optional<TunnelLogFile> found, std::shared_ptr<TunnelLogFollower> follower)
{
    // With no log left, the first tick after one was followed answers true and clears the
    // follower; further ticks answer false.
    if (!found) {
        bool changed = follower->path.has_value();
        follower->reset();
        co_return changed;
    }
    bool sameFile = follower->path == found->path;
    // With 900 bytes read of the same path, the read goes on at 900; a different path starts at 0.
    std::uint64_t from = sameFile ? follower->offset : 0;
    cv::Task<TunnelLogChunk> read = store->readFrom(found->path, from, kTunnelLogViewReadBytes);
    TunnelLogChunk chunk = co_await read;
    // The path alone does not prove it is the same file, as a log can be deleted and created again
    // under its name. Device and inode tell the two apart.
    bool replaced = sameFile && (chunk.device != follower->device || chunk.inode != follower->inode);
    if (replaced && from != 0) {
        // Another file now has the name: read it from its beginning.
        cv::Task<TunnelLogChunk> again = store->readFrom(found->path, 0, kTunnelLogViewReadBytes);
        chunk = co_await again;
    }
    // A chunk that starts elsewhere than asked also counts as fresh. If 900 was asked for and the
    // chunk starts at 5000, the bytes between are missing, and joining it to the kept text would
    // make up a line that was never written.
    bool fresh = !sameFile || replaced || chunk.start != from;
    // A fresh but empty file does not stop here: its path and identity must be recorded and the
    // old file's lines dropped.
    if (!fresh && chunk.bytes.empty())
        co_return false;
    // Must come before take, which appends to the lines and the partial text it finds. This sets
    // the path, take sets the identity and the offset.
    if (fresh)
        follower->reset(found->path);
    follower->take(chunk, fresh);
    co_return true;
}

cv::Task<void> refreshSteps(std::shared_ptr<const TunnelLogStore> store, std::optional<std::string> fileName,
    StateSlot<std::optional<TunnelLogFile>> selected, StateSlot<std::vector<std::string>> lines, std::shared_ptr<TunnelLogFollower> follower)
{
    std::string failure;
    try {
        std::optional<TunnelLogFile> found;
        // A named file that is not found is no failure: it stores no selection and no lines, which
        // shows the empty state.
        if (fileName) {
            cv::Task<std::optional<TunnelLogFile>> named = findTunnelLogFile(store, *fileName);
            found = co_await named;
            std::vector<std::string> shown;
            if (found) {
                cv::Task<std::vector<std::string>> read = readTunnelLogLines(store, *found);
                shown = co_await read;
            }
            storeIfChanged(selected, lines, found, std::move(shown));
            co_return;
        }
        cv::Task<std::optional<TunnelLogFile>> newest = newestTunnelLogFile(store);
        found = co_await newest;
        cv::Task<bool> followed = followNewest(store, found, follower);
        bool changed = co_await followed;
        // When nothing was appended the slot's own lines are handed back, so they compare equal
        // and the follower's list need not be built again.
        if (changed || !found)
            storeIfChanged(selected, lines, found, follower->shownLines());
        else
            storeIfChanged(selected, lines, found, lines.value());
        co_return;
    } catch (const std::exception& error) {
        // The slots are written after the reads have succeeded, and followNewest likewise changes
        // the follower after its reads. The next tick therefore continues from the same offset.
        failure = errorAlertText(error);
    }
    logWarning("Unable to read tunnel log: " + failure);
}

cv::Task<void> guardedRefresh(std::shared_ptr<const TunnelLogStore> store, std::optional<std::string> fileName,
    StateSlot<std::optional<TunnelLogFile>> selected, StateSlot<std::vector<std::string>> lines, std::shared_ptr<TunnelLogFollower> follower)
{
    // Nothing is awaited between this test and setting the flag, so a tick cannot slip in between
    // the two.
    if (follower->reading)
        co_return;
    follower->reading = true;
    cv::Task<void> steps = refreshSteps(store, fileName, selected, lines, follower);
    // refreshSteps handles standard exceptions itself. Catching everything else here makes sure
    // the flag is cleared; left set, it would make each later tick return at once.
    try {
        co_await steps;
    } catch (...) {
    }
    follower->reading = false;
}

cv::Task<void> shareLogText(std::string text)
{
    cv::Task<void> shared = cv::CVShare::text(std::move(text));
    co_await shared;
}

} // namespace

// "ab\n\ncd" gives "ab" and "cd": the second break is found at its own start position 3, so that
// empty line is skipped. With startsInsideLine the same input gives just "cd", and a piece without
// any break gives nothing.
std::vector<std::string> splitTunnelLogLines(std::string_view bytes, bool startsInsideLine)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    if (startsInsideLine) {
        auto first = bytes.find('\n');
        if (first == std::string_view::npos)
            return lines;
        start = first + 1;
    }
    while (start < bytes.size()) {
        auto end = bytes.find('\n', start);
        // An unfinished last line counts as a line. Its end is the size, so start then lies past
        // the end and the loop stops.
        if (end == std::string_view::npos)
            end = bytes.size();
        if (end > start)
            lines.push_back(cv::sanitizeUtf8(bytes.substr(start, end - start)));
        start = end + 1;
    }
    // Drops the oldest lines: of 5003, the first 3 go. The test also keeps the iterator arithmetic
    // inside the vector.
    if (lines.size() > kTunnelLogLineCap)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kTunnelLogLineCap));
    return lines;
}

// Leaves the reading flag alone, because it is called in the middle of a guarded refresh; clearing
// the flag here would let a second read start.
void TunnelLogFollower::reset(std::optional<std::string> newPath)
{
    path = std::move(newPath);
    device = inode = offset = 0;
    partial.clear();
    lines.clear();
}

// With "ab" left over, the chunk "c\nd" completes the line "abc" and leaves "d" for the next
// chunk. A fresh chunk expects the follower to have been reset before.
void TunnelLogFollower::take(const TunnelLogChunk& chunk, bool fresh)
{
    device = chunk.device;
    inode = chunk.inode;
    offset = chunk.offset;
    std::string_view bytes = chunk.bytes;
    if (fresh && chunk.start > 0) {
        // The piece starts inside a line: drop up to the first line break.
        auto first = bytes.find('\n');
        // The whole chunk lies inside one line, so no text is kept, but the offset above has
        // already moved on past it.
        if (first == std::string_view::npos) {
            partial.clear();
            return;
        }
        bytes.remove_prefix(first + 1);
    }
    std::size_t start = 0;
    while (true) {
        auto end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            break;
        // The leftover and the new bytes are joined before decoding, so a UTF-8 character split
        // between two chunks comes out whole.
        std::string line = partial;
        line.append(bytes.substr(start, end - start));
        partial.clear();
        if (!line.empty())
            lines.push_back(cv::sanitizeUtf8(line));
        start = end + 1;
    }
    // Appended and not assigned, since a chunk without a break just lengthens the unfinished line:
    // "ab" and then "cd" leave "abcd".
    partial.append(bytes.substr(start));
    while (lines.size() > kTunnelLogLineCap)
        lines.pop_front();
}

std::vector<std::string> TunnelLogFollower::shownLines() const
{
    // The unfinished line is shown last but stays in partial, where take can still complete it.
    // With 5000 whole lines it makes 5001, so the oldest is left out of the copy.
    std::vector<std::string> shown(lines.begin(), lines.end());
    if (!partial.empty()) {
        shown.push_back(cv::sanitizeUtf8(partial));
        if (shown.size() > kTunnelLogLineCap)
            shown.erase(shown.begin());
    }
    return shown;
}

cv::Task<std::optional<TunnelLogFile>> findTunnelLogFile(std::shared_ptr<const TunnelLogStore> store, std::string baseName)
{
    cv::Task<std::vector<TunnelLogFile>> listed = listTunnelLogFiles(store);
    std::vector<TunnelLogFile> files = co_await listed;
    for (auto& file : files)
        if (file.baseName() == baseName)
            co_return file;
    co_return std::nullopt;
}

cv::Task<std::vector<std::string>> readTunnelLogLines(std::shared_ptr<const TunnelLogStore> store, TunnelLogFile file)
{
    cv::Task<TunnelLogChunk> read = store->readFrom(file.path, 0, kTunnelLogViewReadBytes);
    TunnelLogChunk chunk = co_await read;
    // A start above 0 means the beginning of the file was left out. Of a 10 MiB log the last 8 MiB
    // start at 2 MiB, most likely inside a line, so the text up to the first break is dropped.
    co_return splitTunnelLogLines(chunk.bytes, chunk.start > 0);
}

cv::Task<void> refreshTunnelLogView(std::shared_ptr<const TunnelLogStore> store, std::optional<std::string> fileName,
    StateSlot<std::optional<TunnelLogFile>> selected, StateSlot<std::vector<std::string>> lines, std::shared_ptr<TunnelLogFollower> follower)
{
    // A caller without a follower gets one for this call alone, so the newest log is then read
    // from its beginning and no other refresh is held off.
    if (!follower)
        follower = std::make_shared<TunnelLogFollower>();
    return guardedRefresh(std::move(store), std::move(fileName), std::move(selected), std::move(lines), std::move(follower));
}

ViewRef LogPage::build(ViewContext& context) const
{
    auto query = currentQueryParameters(context);
    auto source = query.find("source");
    auto file = query.find("file");
    StateSlot<bool> tunnelMode = stateSlot<bool>(context, source != query.end() && source->second == "tunnel");
    StateSlot<std::optional<std::string>> fileName = stateSlot<std::optional<std::string>>(
        context, file != query.end() ? std::optional<std::string>(file->second) : std::nullopt);
    StateSlot<std::optional<TunnelLogFile>> selected = stateSlot<std::optional<TunnelLogFile>>(context, std::nullopt);
    StateSlot<std::vector<std::string>> tunnelLines = stateSlot<std::vector<std::string>>(context, {});
    const bool tunnel = tunnelMode.value();
    const std::optional<std::string> name = fileName.value();

    // Kept with the view and not made anew in each build, as a new follower would lose its offset
    // and its reading flag. The tasks share ownership, so a read that outlasts the page still has
    // a valid follower.
    auto follower = context.viewLocals().findOrCreate<TunnelLogFollower>([] { return std::make_shared<TunnelLogFollower>(); });
    auto store = m_store;
    // Fills the page without waiting for the first period; for a named file this is its one read.
    runOnceAfterFrame(context, [tunnel, name, store, selected, tunnelLines, follower] {
        if (tunnel)
            cv::spawn(refreshTunnelLogView(store, name, selected, tunnelLines, follower));
    });
    // The mode and the name never change, so this slot is asked for in every build or in none.
    if (tunnel && !name)
        refreshPeriodically(context, [store, selected, tunnelLines, follower] {
            cv::spawn(refreshTunnelLogView(store, std::nullopt, selected, tunnelLines, follower));
        }, m_period);

    auto appLog = watchGlobal<AppLog>(context);
    std::vector<std::string> lines;
    std::optional<TunnelLogFile> shownFile;
    if (tunnel) {
        lines = watchProvider(tunnelLines);
        shownFile = watchProvider(selected);
    } else {
        for (const auto& entry : appLog->entries)
            lines.push_back(entry.text());
    }

    // A named log gets its own title once it was found; until then, or if it is missing, the
    // general tunnel title stands.
    std::string title;
    if (!tunnel)
        title = localize("views.diagnostics.rows.app");
    else if (name && shownFile)
        title = logFileTitle(*shownFile);
    else
        title = localize("views.diagnostics.rows.tunnel");

    // The actions capture this text by value, so they copy or share exactly what this build shows.
    std::string text = joinedLines(lines);
    ViewContext* self = &context;
    std::weak_ptr<const void> alive = context.lifetime();
    std::vector<IconAction> actions;
    actions.push_back(IconAction { .icon = std::string(kCopyIcon), .label = "Copy", .onPressed = [self, alive, text] {
        if (text.empty() || alive.expired())
            return;
        cv::spawn(runWithErrorAlert(*self, [self, text] { return copyAndNotify(*self, text); }));
    } });
    if (cv::hasNativeBinding("share.text"))
        actions.push_back(IconAction { .icon = "openInNew", .label = localize("global.actions.share"), .onPressed = [self, alive, text] {
            if (text.empty() || alive.expired())
                return;
            cv::spawn(runWithErrorAlert(*self, [text] { return shareLogText(text); }));
        } });
    if (!tunnel) {
        bool empty = lines.empty();
        // Offered for the app log alone. The captured flag belongs to this build, and the watched
        // log brings a new build with a new flag when it changes.
        actions.push_back(IconAction { .icon = "remove", .label = localize("global.actions.remove"), .onPressed = [empty] {
            if (!empty)
                clearAppLog();
        } });
    }

    ViewRef body;
    // Covers a log without lines, a file that was not found and a first read that has not
    // finished, since the tunnel slot starts empty.
    if (lines.empty()) {
        body = formView(EmptyState { localize("global.nouns.no_content") });
    } else {
        LabelStyle style;
        style.fontFamily = "monospace";
        style.fontSize = 12;
        style.selectable = true;
        style.color = themeOf(context).colorScheme.onSurface;
        // One label holds the whole text, so a selection can run across lines.
        body = makeView<CVBox>(CVBox::Fields { .child = makeView<LabelView>(text, style, ViewKey("log/text")),
            .style = CVBoxStyle({ .padding = EdgeInsets::all(16) }) });
    }
    return appPageView(title, body, std::move(actions));
}

} // namespace kestrine
