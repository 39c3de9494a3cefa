/*
 * Lets one process per lock file be the primary and has later launches hand it their routes. claim
 * turns arguments into routes and tries a non-blocking flock: the winner queues its own routes and
 * starts a repeating poll, while a loser adds its routes to the request file beside the lock. Each
 * poll empties that file under the file's own lock, shows the window for later launches, publishes
 * opened files and passes accepted routes to the open hook. These steps share one InstanceState
 * behind stateSlot, and polling does nothing before a claim has set the primary lock.
 */
#include "corvane_ui/desktop/SingleInstance.h"

#include "corvane_core/logging/Logger.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/Value.h"
#include "corvane_ui/desktop/DesktopContext.h"
#include "corvane_ui/desktop/Windowing.h"
#include "corvane_ui/desktop/WindowsState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace cv {

namespace single_instance_detail {

// A request file larger than this is no queue of ours and reads as empty.
constexpr off_t kMaxRequestFileBytes = 1 << 20;
constexpr const char* kLogTag = "corvane.instance";

struct InstanceState {
    CVSingleInstanceOptions options;
    // The primary claim made in this process, by lock path.
    std::map<std::string, CVInstanceClaim> claims;
    // Paths this process holds, with or without a lock file behind them; takeInstanceLock refuses
    // a path listed here.
    std::set<std::string> heldLockPaths;
    // The outcome of the latest claim, primary or secondary.
    std::optional<CVInstanceClaim> current;
    // The lock the poll reads through.
    std::optional<CVInstanceLock> primaryLock;
    // Routes of a primary whose request file cannot be used.
    std::vector<std::string> localQueue;
    // The hook of the claim that became primary, used by the timer's polls.
    CVOpenHook onOpen;
    // True while a poll is under way, including its waits, so a tick during a slow hook leaves the
    // queue for a later one.
    bool busy = false;
    // False until the first poll, which takes the primary's own launch routes and so does not show
    // the window.
    bool polledOnce = false;
    // The last failure to empty the request file, logged once until it changes or the file empties.
    std::optional<std::string> requestFileFailure;
    std::optional<TimerId> timer;
    CVOpenedFileStream openedFiles;
    Broadcast<std::string> deepLinks;
};

// Answers the slot by reference so resetForTesting can put a new state in it. A coroutine that
// waits copies the shared pointer first, which keeps its state alive until it resumes.
std::shared_ptr<InstanceState>& stateSlot()
{
    static auto slot = std::make_shared<InstanceState>();
    return slot;
}

std::string systemError(int error) { return std::strerror(error); }

// Text of nothing but blanks gives an empty string. For "/open" with two spaces before and a line
// feed after, first is 2, last is 6 and five characters are kept.
std::string trimmedRoute(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// An owned descriptor.
struct FileHandle {
    int fd = -1;
    FileHandle() = default;
    explicit FileHandle(int value) : fd(value) { }
    // Two owners of one descriptor would close it twice, and the second close could hit a file
    // opened in between.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens a file of the private directory for reading and writing: created 0600 when missing, never
// truncated, never through a symbolic link. Answers the descriptor, or -1 with the reason.
int openPrivateFile(const std::string& path, std::string& failure)
{
    // The file is opened relative to its folder, so the path is split at the last slash:
    // "/run/app/lock" gives "/run/app" and "lock", and "/lock" gives "/" and "lock". A path
    // without a slash, or with nothing after it, is refused.
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        failure = "no file name in " + path;
        return -1;
    }
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        failure = "cannot open " + folder + ": " + systemError(errno);
        return -1;
    }
    // O_NOFOLLOW turns a symbolic link as the last component into an error. O_NONBLOCK keeps the
    // open from waiting on a special file; it is taken off again once fstat has shown a regular
    // file.
    int fd = ::openat(dir.fd, path.c_str() + slash + 1, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        failure = "cannot open " + path + ": " + systemError(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        failure = path + " is not a regular file";
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int lockWaiting(int fd, int operation)
{
    // A signal can interrupt a waiting flock, which is no refusal, so the call is repeated. Other
    // errors are returned with errno still set for the caller's message.
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

// The entries of the locked file's text; empty when it is not a JSON list.
std::vector<std::string> readEntries(int fd)
{
    struct stat st {};
    // Because an oversized file reads as empty, the next queueRequests that adds a route replaces
    // its content with the new routes alone.
    if (::fstat(fd, &st) != 0 || st.st_size > kMaxRequestFileBytes)
        return {};
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // Short reads are continued at an explicit offset. End of file or an error ends the loop,
        // and the resize below drops the part that was not filled.
        ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    std::vector<std::string> entries;
    try {
        // Items that are not strings are passed over singly, while text that does not parse yields
        // no entries at all.
        Value value = parseValue(text);
        if (!value.is_array())
            return {};
        for (const auto& item : value)
            if (item.is_string())
                entries.push_back(item.get<std::string>());
    } catch (const std::exception&) {
        return {};
    }
    return entries;
}

// Rewrites the locked file in place with the entries as a compact JSON list.
std::optional<std::string> writeEntries(int fd, const std::vector<std::string>& entries)
{
    Value list = Value::array();
    for (const auto& entry : entries)
        list.push_back(entry);
    std::string text = dumpValue(list);
    // The same file is rewritten because the flock belongs to it: with a new file renamed over the
    // path, processes waiting for the lock would get it on the old one.
    if (::ftruncate(fd, 0) != 0)
        return "cannot truncate the request file: " + systemError(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno, so it is reported as EIO instead of looping for
        // ever.
        if (n <= 0)
            return "cannot write the request file: " + systemError(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return "cannot sync the request file: " + systemError(errno);
    return std::nullopt;
}

// Runs one read-change-write of the request file under its exclusive lock. change answers the new
// entries, or none to leave the file as it is.
std::optional<std::string> updateRequestFile(const std::string& requestPath,
    const std::function<std::optional<std::vector<std::string>>(std::vector<std::string>)>& change)
{
    std::string failure;
    FileHandle file(openPrivateFile(requestPath, failure));
    if (file.fd < 0)
        return failure;
    // The lock spans reading, changing and writing, so two launches adding routes at once cannot
    // overwrite each other's. It is released when the handle closes the descriptor on return.
    if (lockWaiting(file.fd, LOCK_EX) != 0)
        return "cannot lock " + requestPath + ": " + systemError(errno);
    struct stat st {};
    bool fresh = ::fstat(file.fd, &st) == 0 && st.st_size == 0;
    auto changed = change(readEntries(file.fd));
    // A file just made holds the empty queue, never zero bytes.
    if (!changed && fresh)
        changed.emplace();
    if (!changed)
        return std::nullopt;
    return writeEntries(file.fd, *changed);
}

void logWarning(const std::string& message, Value context = Value::object())
{
    try {
        logMessage(message, { .level = CVLogLevel::warn, .tag = kLogTag, .context = std::move(context) });
    } catch (...) {
        // A log that cannot be written loses nothing of the hand-over.
    }
}

// Queues routes for the lock's primary: through the request file, or in this process when the lock has
// no file.
std::optional<std::string> queueForLock(InstanceState& state, const CVInstanceLock& lock, const std::vector<std::string>& routes)
{
    // Keeps the order of arrival and drops a route that is already waiting, as queueRequests does
    // for the file.
    auto appendLocally = [&] {
        for (const auto& route : routes)
            if (std::find(state.localQueue.begin(), state.localQueue.end(), route) == state.localQueue.end())
                state.localQueue.push_back(route);
    };
    if (lock.held && lock.file < 0) {
        appendLocally();
        return std::nullopt;
    }
    // When the file fails, a primary falls back on localQueue, which its own poll also reads. A
    // secondary gets the failure back, because nothing in its process would open the routes.
    auto failure = queueRequests(requestFilePath(lock.path), routes);
    if (failure && lock.held) {
        // The primary still opens its own launch.
        logWarning("The launch routes could not be queued in the request file: " + *failure);
        appendLocally();
        return std::nullopt;
    }
    return failure;
}

void armPoll(const std::shared_ptr<InstanceState>& state)
{
    // The timer holds the state weakly and checks that it is still the one in the slot, so a tick
    // left over from before a reset ends the chain.
    std::weak_ptr<InstanceState> weak = state;
    state->timer = scheduler().schedule(state->options.pollInterval, [weak] {
        auto current = weak.lock();
        if (!current || current != stateSlot())
            return;
        // The next tick is set before the poll starts, so polling goes on however long the hook
        // takes; overlapping polls are turned away by busy.
        armPoll(current);
        spawn(pollOpenRequests(current->onOpen));
    });
}

std::string fileNameOf(std::string path)
{
    // Both separators count, so "C:\docs\a.pdf" gives "a.pdf". A path that ends in a slash gives
    // an empty name.
    std::replace(path.begin(), path.end(), '\\', '/');
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Task<void> showMainWindow()
{
    // A failure is logged and goes no further, so the poll still opens the routes it has taken.
    std::exception_ptr failure;
    try {
        Task<void> shown = CVWindowing::show();
        co_await shown;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        logWarning("The main window could not be shown for a new launch: " + errorText(failure));
}

} // namespace single_instance_detail


std::string CVOpenedFile::text() const { return "CVOpenedFile(" + name + ", " + path + ")"; }

Subscription CVOpenedFileStream::listen(std::function<void(const CVOpenedFile&)> listener)
{
    // Read before listen, which adds to the count. The first listener receives the files that were
    // kept while there was none.
    bool first = m_stream.listenerCount() == 0;
    auto subscription = m_stream.listen(std::move(listener));
    if (first && !m_pending.empty()) {
        auto waiting = std::exchange(m_pending, {});
        std::weak_ptr<single_instance_detail::InstanceState> weak = single_instance_detail::stateSlot();
        // Delivery waits for a later turn of the loop, when the caller already has its
        // subscription. The weak state guards the raw this: the stream is a member of that state,
        // so it is touched only while the state lives.
        scheduler().schedule(Duration::zero(), [weak, waiting, this] {
            auto state = weak.lock();
            if (!state || &state->openedFiles != this)
                return;
            for (const auto& file : waiting)
                m_stream.emit(file);
        });
    }
    return subscription;
}

// Without a listener the file is kept, so one opened during start-up is not lost before the
// interface subscribes.
void CVOpenedFileStream::add(const CVOpenedFile& file)
{
    if (m_stream.listenerCount() > 0)
        m_stream.emit(file);
    else
        m_pending.push_back(file);
}

void CVSingleInstance::configure(CVSingleInstanceOptions options) { single_instance_detail::stateSlot()->options = std::move(options); }

const CVSingleInstanceOptions& CVSingleInstance::options() { return single_instance_detail::stateSlot()->options; }

std::optional<CVInstanceClaim> CVSingleInstance::currentClaim() { return single_instance_detail::stateSlot()->current; }

CVOpenedFileStream& CVSingleInstance::openedFiles() { return single_instance_detail::stateSlot()->openedFiles; }

Broadcast<std::string>& CVSingleInstance::deepLinks() { return single_instance_detail::stateSlot()->deepLinks; }

void CVSingleInstance::resetForTesting()
{
    auto& state = single_instance_detail::stateSlot();
    if (state->timer)
        scheduler().cancel(*state->timer);
    // The locks are released while the old state is still in the slot, because releaseInstanceLock
    // erases the path from the slot's current state. initialDeepLink lives outside the state and
    // is cleared separately.
    for (auto& [path, claim] : state->claims)
        if (claim.lock)
            releaseInstanceLock(*claim.lock);
    state = std::make_shared<single_instance_detail::InstanceState>();
    initialDeepLink().reset();
}

Task<CVInstanceClaim> CVSingleInstance::claim(std::vector<std::string> arguments, CVOpenHook onOpen)
{
    auto state = single_instance_detail::stateSlot();
    const auto& policy = state->options.policy;
    std::vector<std::string> routes;
    // An argument yields a route, a logged problem, or nothing.
    for (const auto& argument : arguments) {
        if (auto route = openRouteForArgument(argument, policy))
            routes.push_back(*route);
        else if (auto problem = launchArgumentProblem(argument, policy))
            single_instance_detail::logWarning(*problem);
    }
    // Deep links go out whether this process turns out primary or secondary. The first is also
    // kept in initialDeepLink for code that starts listening too late; each one is emitted, the
    // first included.
    for (const auto& argument : arguments) {
        if (!isDeepLinkArgument(argument, policy))
            continue;
        std::string link = single_instance_detail::trimmedRoute(argument);
        if (!initialDeepLink())
            initialDeepLink() = link;
        state->deepLinks.emit(link);
    }

    std::string path = singleInstanceLockPath().value_or("");
    // A repeated claim for a path this process already holds queues its routes for the running
    // poll and answers the first claim again. It starts no second timer and does not replace the
    // hook.
    if (auto known = state->claims.find(path); known != state->claims.end()) {
        single_instance_detail::queueForLock(*state, *known->second.lock, routes);
        state->current = known->second;
        co_return known->second;
    }

    CVInstanceLock lock = takeInstanceLock(path);
    if (lock.held) {
        // Queued before the first poll, so that poll takes the launch's own routes together with
        // any left in the file, the older ones first.
        single_instance_detail::queueForLock(*state, lock, routes);
        CVInstanceClaim claim { .primary = true, .lock = lock };
        state->claims[path] = claim;
        state->primaryLock = lock;
        state->current = claim;
        state->onOpen = onOpen;
        state->busy = false;
        single_instance_detail::armPoll(state);
        spawn(pollOpenRequests(onOpen));
        co_return claim;
    }

    CVInstanceClaim claim;
    // A launch without routes still queues one entry, because the primary shows its window when a
    // poll finds something queued.
    if (routes.empty())
        routes.push_back(kShowWindowRequest);
    claim.handOverFailure = single_instance_detail::queueForLock(*state, lock, routes);
    releaseInstanceLock(lock);
    state->current = claim;
    co_return claim;
}

std::optional<std::string> singleInstanceLockPath()
{
    // The configured directory comes before the private runtime directory. With neither, claim
    // passes on an empty path and the process becomes primary without a lock.
    auto directory = single_instance_detail::stateSlot()->options.directory;
    if (!directory)
        directory = privateRuntimeDirectory();
    if (!directory || directory->empty())
        return std::nullopt;
    return *directory + "/" + kInstanceLockName;
}

std::string requestFilePath(const std::string& lockPath) { return lockPath + ".requests"; }

CVInstanceLock takeInstanceLock(const std::string& path)
{
    // Covers primaries without a lock file too, for which flock could not detect a second attempt
    // in this process.
    auto& held = single_instance_detail::stateSlot()->heldLockPaths;
    if (held.count(path))
        return { .held = false, .path = path };
    std::string failure = "no private runtime directory";
    int fd = path.empty() ? -1 : single_instance_detail::openPrivateFile(path, failure);
    // Being unable to open a lock file does not stop the program: it runs as primary with no
    // descriptor, and queueForLock then uses the local queue.
    if (fd < 0) {
        single_instance_detail::logWarning("This process is the primary instance without a lock: " + failure);
        held.insert(path);
        return { .held = true, .path = path };
    }
    // Does not wait: a lock held elsewhere makes this process a secondary at once. The successful
    // descriptor must stay open, since closing it gives up the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return { .held = false, .path = path };
    }
    held.insert(path);
    return { .held = true, .path = path, .file = fd };
}

void releaseInstanceLock(CVInstanceLock& lock)
{
    if (lock.held)
        single_instance_detail::stateSlot()->heldLockPaths.erase(lock.path);
    if (lock.file >= 0) {
        // The number is cleared before closing, so releasing the same object twice does no harm.
        // Copies of the lock keep the old number and must not be used afterwards.
        int fd = std::exchange(lock.file, -1);
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    lock.held = false;
}

std::vector<std::string> readPendingRequests(const std::string& requestPath)
{
    struct stat st {};
    // Checked first because openPrivateFile would create a missing file, and a mere look should
    // leave none behind. The entries stay queued.
    if (::lstat(requestPath.c_str(), &st) != 0)
        return {};
    std::string failure;
    single_instance_detail::FileHandle file(single_instance_detail::openPrivateFile(requestPath, failure));
    if (file.fd < 0 || single_instance_detail::lockWaiting(file.fd, LOCK_SH) != 0)
        return {};
    return single_instance_detail::readEntries(file.fd);
}

std::optional<std::string> writePendingRequests(const std::string& requestPath, const std::vector<std::string>& routes)
{
    // Ignores what was queued before and replaces it.
    return single_instance_detail::updateRequestFile(requestPath, [&](std::vector<std::string>) { return routes; });
}

std::optional<std::string> queueRequests(const std::string& requestPath, const std::vector<std::string>& routes)
{
    // Each route is compared with the growing list, so repeats within one call are dropped too:
    // "/a" in the file plus "/a", "/b", "/b" gives "/a", "/b". With nothing new the file is not
    // rewritten.
    return single_instance_detail::updateRequestFile(requestPath, [&](std::vector<std::string> entries) -> std::optional<std::vector<std::string>> {
        bool added = false;
        for (const auto& route : routes)
            if (std::find(entries.begin(), entries.end(), route) == entries.end()) {
                entries.push_back(route);
                added = true;
            }
        if (!added)
            return std::nullopt;
        return entries;
    });
}

std::optional<std::string> queueRequest(const std::string& requestPath, const std::string& route)
{
    return queueRequests(requestPath, { route });
}

std::vector<std::string> takePendingRequests(const CVInstanceLock& lock)
{
    if (!lock.held)
        return {};
    std::vector<std::string> taken;
    if (lock.file >= 0) {
        std::string requestPath = requestFilePath(lock.path);
        struct stat st {};
        // A missing file means nothing was handed over; opening it would create one on every poll.
        if (::lstat(requestPath.c_str(), &st) == 0) {
            // Reading and emptying happen under one lock, so a route queued by another process
            // lands either in this batch or in the next. An empty queue is left unwritten, which
            // keeps idle polls from syncing the disk.
            auto failure = single_instance_detail::updateRequestFile(requestPath, [&](std::vector<std::string> entries) -> std::optional<std::vector<std::string>> {
                taken = std::move(entries);
                if (taken.empty())
                    return std::nullopt;
                return std::vector<std::string> {};
            });
            auto& reported = single_instance_detail::stateSlot()->requestFileFailure;
            // The failure is compared with the last one: failing, failing again alike, succeeding
            // and failing logs the first and the fourth poll.
            if (failure && failure != reported)
                single_instance_detail::logWarning("The request file could not be emptied: " + *failure);
            reported = failure;
        } else {
            single_instance_detail::stateSlot()->requestFileFailure.reset();
        }
    }
    auto& state = *single_instance_detail::stateSlot();
    // Local routes belong to the primary's lock and follow those from the file; the exchange
    // empties the queue so they are delivered once.
    if (state.primaryLock && state.primaryLock->path == lock.path)
        for (auto& route : std::exchange(state.localQueue, {}))
            taken.push_back(std::move(route));
    return taken;
}

Task<void> pollOpenRequests(CVOpenHook onOpen)
{
    auto state = single_instance_detail::stateSlot();
    if (state->busy || !state->primaryLock)
        co_return;
    state->busy = true;
    auto entries = takePendingRequests(*state->primaryLock);
    // Entries found by any later poll come from a launch after start-up, so the window is shown
    // before their routes are opened.
    bool first = !std::exchange(state->polledOnce, true);
    if (!first && !entries.empty()) {
        Task<void> shown = single_instance_detail::showMainWindow();
        co_await shown;
    }
    for (const auto& entry : entries) {
        std::string route = single_instance_detail::trimmedRoute(entry);
        // Entries that do not start with exactly one slash are skipped without a warning,
        // "//host/x" among them; they have served to show the window.
        if (route.empty() || route[0] != '/' || route.rfind("//", 0) == 0)
            continue;
        if (!isHandOverRoute(route)) {
            single_instance_detail::logWarning("A handed-over entry that is no route of this application was skipped.", { { "route", sanitizeUtf8(route) } });
            continue;
        }
        // The opened file is published even when there is no hook, and before the hook sees the
        // route.
        if (auto path = openPathOfRoute(route))
            publishOpenedFiles({ CVOpenedFile { .name = single_instance_detail::fileNameOf(*path), .path = *path } });
        if (!onOpen)
            continue;
        // Caught for each route, so one that fails is logged and the rest of the batch still
        // opens.
        std::exception_ptr failure;
        try {
            Task<void> opened = onOpen(route);
            co_await opened;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            single_instance_detail::logWarning("A handed-over route could not be opened: " + errorText(failure), { { "route", route } });
    }
    state->busy = false;
}

void publishOpenedFiles(const std::vector<CVOpenedFile>& files)
{
    auto& stream = CVSingleInstance::openedFiles();
    for (const auto& file : files)
        stream.add(file);
}

int secondaryExitStatus(const CVInstanceClaim& claim)
{
    // A secondary that handed over its routes has done its work and exits with 0; a failed
    // hand-over is printed and gives 1.
    if (claim.primary || !claim.handOverFailure)
        return 0;
    std::fprintf(stderr, "kestrine: could not hand the launch over to the running instance: %s\n", claim.handOverFailure->c_str());
    std::fflush(stderr);
    return 1;
}

Task<bool> claimSingleInstance(std::vector<std::string> arguments, CVOpenHook onOpen)
{
    Task<CVInstanceClaim> claimed = CVSingleInstance::claim(std::move(arguments), std::move(onOpen));
    CVInstanceClaim claim = co_await claimed;
    co_return claim.primary;
}

void onSingleInstanceClaimed(bool primary)
{
    if (primary) {
        // The writer stops when its stop function goes: it is kept for the life of the process.
        static std::function<void()> stopWriter;
        if (auto path = windowsStateFilePath(); path && !stopWriter)
            stopWriter = startWindowsStateWriter(*path);
        return;
    }
    int status = secondaryExitStatus(CVSingleInstance::currentClaim().value_or(CVInstanceClaim {}));
    std::fflush(stdout);
    // Ends the process here, so code after this call runs in the primary alone. Objects on the
    // stack are not destroyed.
    std::exit(status);
}

} // namespace cv
