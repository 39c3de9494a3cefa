#pragma once
// One primary instance per user and runtime directory. The process that takes the lock on
// "corvane-kestrine.lock" is the primary; later launches append their routes to the request file beside
// it and end, and the primary reads that file on a timer and opens each route. Deep links and opened
// files are published on streams.

#include "corvane_core/support/Broadcast.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/Task.h"
#include "corvane_ui/desktop/LaunchArguments.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv {

inline constexpr const char* kInstanceLockName = "corvane-kestrine.lock";
// Queued by a launch without routes: not a route, it only asks the primary to show its window.
inline constexpr const char* kShowWindowRequest = "#show";

// A file a launch asked to open.
struct CVOpenedFile {
    std::string name;
    std::string path;
    // "CVOpenedFile(name, path)".
    std::string text() const;
    bool operator==(const CVOpenedFile&) const = default;
};

struct CVInstanceLock {
    // This process holds the lock, or acts as if it did (no usable lock file).
    bool held = false;
    std::string path;
    // The open, locked file; -1 for none.
    int file = -1;
};

struct CVInstanceClaim {
    bool primary = false;
    // Present for a primary claim.
    std::optional<CVInstanceLock> lock;
    // Why a secondary could not hand its launch over; none when it did.
    std::optional<std::string> handOverFailure;
};

using CVOpenHook = std::function<Task<void>(std::string route)>;

struct CVSingleInstanceOptions {
    // What launch arguments and handed-over entries may become routes.
    CVLaunchPolicy policy;
    Duration pollInterval = std::chrono::milliseconds(500);
    // The folder of the lock and request files; by default the private runtime directory.
    std::optional<std::string> directory;
};

// File-open requests; values published while nobody listens wait for the first listener.
class CVOpenedFileStream {
public:
    // The first listener receives the waiting values in order, on the next turn of the loop.
    Subscription listen(std::function<void(const CVOpenedFile&)> listener);
    void add(const CVOpenedFile& file);
    std::size_t pendingCount() const { return m_pending.size(); }

private:
    Broadcast<CVOpenedFile> m_stream;
    std::vector<CVOpenedFile> m_pending;
};

class CVSingleInstance {
public:
    // Replaces the options; the next claim uses them.
    static void configure(CVSingleInstanceOptions options);
    static const CVSingleInstanceOptions& options();

    // Turns the arguments into routes, takes the lock and queues the routes. A primary polls the request
    // file from now on and hands each route to onOpen; a secondary answers {primary false}. A second
    // claim in one process queues its routes and answers the first claim. The file steps run at once.
    static Task<CVInstanceClaim> claim(std::vector<std::string> arguments, CVOpenHook onOpen);
    // The claim this process made last; none before any.
    static std::optional<CVInstanceClaim> currentClaim();

    static CVOpenedFileStream& openedFiles();
    // The deep links among the launch arguments (dropped while nobody listens).
    static Broadcast<std::string>& deepLinks();

    // Stops the poll, closes the lock and forgets every claim and stream value (tests).
    static void resetForTesting();
};

// "<directory>/corvane-kestrine.lock"; none when there is no private directory.
std::optional<std::string> singleInstanceLockPath();
std::string requestFilePath(const std::string& lockPath);

// Opens the lock file without following links and takes a non-blocking exclusive lock. A lock held
// elsewhere gives {held false}; a file that cannot be opened gives {held true, no file}.
CVInstanceLock takeInstanceLock(const std::string& path);
void releaseInstanceLock(CVInstanceLock& lock);

// The request file's text entries; empty when it is missing, unreadable or not a JSON list.
std::vector<std::string> readPendingRequests(const std::string& requestPath);
// Rewrites the file in place under its lock; answers why it failed, or none.
std::optional<std::string> writePendingRequests(const std::string& requestPath, const std::vector<std::string>& routes);
// Appends the routes the file does not hold yet, in one locked read-change-write; answers why it
// failed, or none.
std::optional<std::string> queueRequests(const std::string& requestPath, const std::vector<std::string>& routes);
std::optional<std::string> queueRequest(const std::string& requestPath, const std::string& route);
// The pending entries of a held lock, leaving [] behind; empty for a lock not held.
std::vector<std::string> takePendingRequests(const CVInstanceLock& lock);

// One poll of the primary: takes the pending entries and hands each acceptable route to onOpen on its
// own (a failing open is logged and the next goes on). Every poll after the first that takes anything
// shows the main window first. Does nothing while an earlier poll is still handing routes over.
Task<void> pollOpenRequests(CVOpenHook onOpen);
void publishOpenedFiles(const std::vector<CVOpenedFile>& files);

// 0 for a secondary that handed its launch over; else prints "kestrine: could not hand the launch over
// to the running instance: <reason>" on stderr and answers 1.
int secondaryExitStatus(const CVInstanceClaim& claim);

// The boot's hooks: the claim with the launch arguments, answering whether this is the primary; and
// what follows it: the primary starts the windows state writer, a secondary ends the process.
Task<bool> claimSingleInstance(std::vector<std::string> arguments, CVOpenHook onOpen);
void onSingleInstanceClaimed(bool primary);

} // namespace cv
