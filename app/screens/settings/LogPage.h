#pragma once
// The log page ("/settings/diagnostics/log"): the app log, or with source=tunnel a tunnel log:
// the newest one followed live, or the one the "file" query names, read once.

#include "app/screens/routes/TunnelLogStore.h"
#include "app/screens/settings/TunnelLogFiles.h"

#include "app/model/StateSlots.h"

#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/kit/core/View.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// The most lines a tunnel log view keeps (the newest), and the most of a file it reads at once.
inline constexpr std::size_t kTunnelLogLineCap = 5000;
inline constexpr std::size_t kTunnelLogViewReadBytes = 8 * 1024 * 1024;
inline constexpr cv::Duration kLiveLogPeriod = std::chrono::seconds(1);

// The lines of a piece of a log: split at "\n", empty lines dropped, each decoded with malformed
// UTF-8 replaced. With `startsInsideLine` the text before the first line break is dropped.
std::vector<std::string> splitTunnelLogLines(std::string_view bytes, bool startsInsideLine = false);

// What the live view keeps between ticks: the file it follows (path and identity), how far it has
// read, the unfinished last line and the newest whole lines.
struct TunnelLogFollower {
    std::optional<std::string> path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t offset = 0;
    std::string partial;
    std::deque<std::string> lines;
    // A tick while a read runs is skipped, so two reads never append the same bytes.
    bool reading = false;

    void reset(std::optional<std::string> newPath = std::nullopt);
    // Takes a chunk read from `offset`, or a fresh start of the file when `fresh`.
    void take(const TunnelLogChunk& chunk, bool fresh);
    std::vector<std::string> shownLines() const;
};

// The first listed file whose base name equals the name (never joined into a path), or none.
cv::Task<std::optional<TunnelLogFile>> findTunnelLogFile(std::shared_ptr<const TunnelLogStore> store, std::string baseName);

// The lines of one file: its last kTunnelLogViewReadBytes at most, the newest kTunnelLogLineCap lines.
cv::Task<std::vector<std::string>> readTunnelLogLines(std::shared_ptr<const TunnelLogStore> store, TunnelLogFile file);

// Loads the newest log (no file name, through the follower: only what was appended) or the named
// one into the two slots, storing only values that changed. A failure is the app-log warning
// "Unable to read tunnel log: …" and both slots keep their values.
cv::Task<void> refreshTunnelLogView(std::shared_ptr<const TunnelLogStore> store, std::optional<std::string> fileName,
    StateSlot<std::optional<TunnelLogFile>> selected, StateSlot<std::vector<std::string>> lines, std::shared_ptr<TunnelLogFollower> follower);

// Slots, fixed at the first build: tunnel mode (source equals "tunnel"), the file name, the selected
// log and the tunnel lines. Actions: Copy, Share (only where "share.text" is registered) and, for
// the app log, Delete.
class LogPage final : public cv::ui::StatelessView {
public:
    LogPage(std::shared_ptr<const TunnelLogStore> store, cv::Duration period = kLiveLogPeriod) : m_store(std::move(store)), m_period(period) { }
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::shared_ptr<const TunnelLogStore> m_store;
    cv::Duration m_period;
};

} // namespace kestrine
