/*
 * Takes back the network changes a run has recorded, in reverse order of recording.
 * undoRecordedRun works on the StateFile of a helper that is still in charge of its run, while
 * runCleanup scans the state directory, takes the lock of each run it finds and edits the JSON on
 * disk. Both hand every entry to ChangeUndoer, which picks a method by the entry's "kind" and
 * checks the recorded values before using them. An entry leaves the record only after its undo
 * succeeded, so whatever failed can be tried again later.
 */
#include "standins/tunnel-helper/src/Cleanup.h"

#include "standins/tunnel-helper/src/StateFile.h"
#include "standins/tunnel-helper/src/Validation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <signal.h>

namespace kestrine::helper {

bool undoRecordedRun(std::unique_ptr<StateFile>& state, const Settings& settings, const Tools& tools, Clock& clock,
    const LogFunction& log)
{
    // A null state means there is no record to undo, which is also how a completed call leaves the
    // caller's pointer, so calling again is harmless.
    if (!state)
        return true;
    ChangeUndoer undoer(settings, tools, clock, log);
    bool complete = true;
    // The loop walks its own copy of the list, since drop() below changes the record.
    auto changes = state->changes();
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        // A failed undo does not end the loop: older changes are still tried, and the failed one
        // stays in the record.
        if (!undoer.undo(*it)) {
            complete = false;
            continue;
        }
        try {
            // The change itself is already undone here, so a record that cannot be updated is
            // logged and does not make the teardown count as incomplete.
            state->drop((*it)["id"].get<int>());
        } catch (const StateFileError& error) {
            log(error.what(), 1);
        }
    }
    if (complete) {
        state->remove();
        state.reset();
    }
    return complete;
}

namespace {

// Size limit handed to readSmallFile for state files and for the resolver file: 1 << 20 is 1048576
// bytes.
constexpr std::size_t maxStateFile = 1 << 20;

// Messages of ip and resolvectl that say the thing to remove is not there (any more).
bool saysGone(const std::string& errors)
{
    // Matched anywhere in the error text, so "RTNETLINK answers: No such process", which ip prints
    // for a missing route, counts as gone.
    for (const char* text : { "Cannot find device", "No such process", "No such device", "Cannot assign requested address" }) {
        if (errors.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// A missing key and a value that is not a string both give an empty string, so callers test for
// empty and need not handle JSON type errors.
std::string textMember(const StateJson& change, const char* key)
{
    auto it = change.find(key);
    return it != change.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::vector<std::string> routeArguments(const StateJson& change)
{
    std::vector<std::string> args { textMember(change, "destination") };
    if (auto gateway = textMember(change, "gateway"); !gateway.empty()) {
        args.push_back("via");
        args.push_back(gateway);
    }
    if (auto device = textMember(change, "device"); !device.empty()) {
        args.push_back("dev");
        args.push_back(device);
    }
    return args;
}

// Settings, tools and clock are held by reference and must outlive the undoer.
ChangeUndoer::ChangeUndoer(const Settings& settings, const Tools& tools, Clock& clock, LogFunction log)
    : m_settings(settings)
    , m_tools(tools)
    , m_clock(clock)
    , m_log(std::move(log))
{
}

bool ChangeUndoer::undo(const StateJson& change)
{
    std::string kind = textMember(change, "kind");
    if (kind == "link")
        return undoLink(change);
    if (kind == "address")
        return undoAddress(change);
    if (kind == "route")
        return undoRoute(change);
    if (kind == "dns")
        return undoDns(change);
    if (kind == "file")
        return undoFile(change);
    // Returning false keeps the unknown entry in the record, and the run is not reported as
    // undone.
    m_log("Unknown recorded change " + change.dump(), 1);
    return false;
}

bool ChangeUndoer::runUndo(const std::vector<std::string>& argv, const std::string& what)
{
    auto result = m_tools.run(argv);
    // A command that timed out proves nothing about the object, so its error text is not consulted
    // and the undo counts as failed.
    if (result.ok() || (!result.timedOut && saysGone(result.errors)))
        return true;
    m_log("Cannot remove " + what + ": " + result.summary(), 1);
    return false;
}

// Removes the interface and stops the process recorded with it, if there is one. Failure of one
// half does not skip the other; both are gathered in done, and the entry counts as undone only if
// both worked.
bool ChangeUndoer::undoLink(const StateJson& change)
{
    std::string name = textMember(change, "interface");
    // The name ends up in a command and in a socket path, so a bad one stops the undo before any
    // process is touched.
    if (!isInterfaceName(name)) {
        m_log("Recorded interface name is not valid", 1);
        return false;
    }
    bool done = true;
    std::optional<ProcessId> process;
    if (auto recorded = change.find("process"); recorded != change.end() && recorded->is_object()) {
        process = ProcessId { pid_t(recorded->value("pid", 0)), recorded->value("startTime", std::string()) };
        // Zero and negative pids name process groups to kill(), so such a record is treated as
        // having no process.
        if (process->pid <= 0)
            process.reset();
    }
    // Does nothing without a recorded process; a failure clears done and lets the caller carry on.
    auto stop = [&](const char* what) {
        if (process && !terminateProcess(*process, m_settings.terminateGrace, m_settings.pollInterval, m_clock)) {
            m_log(std::string("Cannot stop ") + what + " (pid " + std::to_string(process->pid) + ")", 1);
            done = false;
        }
    };
    // openvpn owns its interface and takes it down when it ends; wireguard-go's goes first instead.
    bool openVpn = textMember(change, "driver") == "openvpn";
    if (openVpn)
        stop("openvpn");
    m_log("Removing interface " + name, 0);
    // runUndo stands on the left of && so that the interface is still deleted when stopping
    // openvpn has already set done to false.
    done = runUndo({ "ip", "link", "del", "dev", name }, "interface " + name) && done;
    if (!openVpn && process) {
        stop("wireguard-go");
        // A killed wireguard-go leaves its control socket behind.
        std::string socket = m_settings.wireGuardRunDirectory + "/" + name + ".sock";
        // The socket is left alone after a failure, because wireguard-go may still be listening on
        // it.
        if (done && pathExists(socket))
            ::unlink(socket.c_str());
    }
    return done;
}

bool ChangeUndoer::undoFile(const StateJson& change)
{
    // Only a file of a run directly in the state folder: "<interface>.conf" or "<interface>.sock".
    std::string path = textMember(change, "path");
    std::string prefix = m_settings.stateDirectory + "/";
    // rfind with position 0 is a prefix test. With a state directory of /run/t, "/run/t/wg0.conf"
    // leaves "wg0.conf", which the last dot splits into "wg0" and ".conf"; a path outside the
    // directory leaves an empty string, has no dot and is refused.
    std::string file = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : std::string();
    auto dot = file.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
    if (dot == std::string::npos || !isInterfaceName(file.substr(0, dot)) || (extension != ".conf" && extension != ".sock")) {
        m_log("Recorded file is not one of the helper's own", 1);
        return false;
    }
    // ENOENT counts as success, since the file being gone is the wanted result.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        m_log("Cannot remove " + path + ": " + std::strerror(errno), 1);
        return false;
    }
    return true;
}

bool ChangeUndoer::undoAddress(const StateJson& change)
{
    std::string name = textMember(change, "interface");
    std::string address = textMember(change, "address");
    if (!isInterfaceName(name) || !parseIpSubnet(address)) {
        m_log("Recorded address is not valid", 1);
        return false;
    }
    // If the interface has already vanished, ip answers "Cannot find device" and runUndo takes the
    // address as gone with it.
    return runUndo({ "ip", "address", "del", address, "dev", name }, "address " + address);
}

bool ChangeUndoer::undoRoute(const StateJson& change)
{
    std::string device = textMember(change, "device");
    std::string gateway = textMember(change, "gateway");
    // Gateway and device may each be missing but not both, and one that is present must be valid:
    // device tun0 without a gateway passes, a bare destination does not.
    if (!parseIpSubnet(textMember(change, "destination")) || (!device.empty() && !isInterfaceName(device))
        || (!gateway.empty() && !parseIpAddress(gateway)) || (device.empty() && gateway.empty())) {
        m_log("Recorded route is not valid", 1);
        return false;
    }
    std::vector<std::string> argv { "ip", "route", "del" };
    // Gateway and device go into the command too, so that another route to the same destination is
    // not the one deleted.
    for (auto& arg : routeArguments(change))
        argv.push_back(arg);
    return runUndo(argv, "route " + textMember(change, "destination"));
}

bool ChangeUndoer::undoDns(const StateJson& change)
{
    std::string method = textMember(change, "method");
    if (method == "resolved") {
        std::string name = textMember(change, "interface");
        if (!isInterfaceName(name)) {
            m_log("Recorded interface name is not valid", 1);
            return false;
        }
        if (!pathExists(m_settings.sysfsNet + "/" + name))
            return true; // The interface's DNS settings went with it.
        return runUndo({ "resolvectl", "revert", name }, "DNS settings of " + name);
    }
    if (method != "file") {
        m_log("Unknown recorded DNS change", 1);
        return false;
    }
    std::string path = textMember(change, "path");
    if (path.empty() || path.front() != '/') {
        m_log("Recorded resolver file is not valid", 1);
        return false;
    }
    auto current = readSmallFile(path, maxStateFile);
    // The backup is put back only over exactly the text the helper wrote, otherwise it would wipe
    // out a later edit. True is returned for an edited file so that its entry is dropped and not
    // tried again. A file that cannot be read goes on to the restore.
    if (current && *current != textMember(change, "written")) {
        m_log(path + " was changed by someone else; it is left as it is", 1);
        return true;
    }
    // Without "existed" in the record the file is taken to have been there, so it is written back
    // and not deleted.
    bool existed = change.value("existed", true);
    m_log("Restoring " + path, 0);
    if (!existed) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            m_log("Cannot remove " + path + ": " + std::strerror(errno), 1);
            return false;
        }
        return true;
    }
    if (!writeFileInPlace(path, textMember(change, "backup"))) {
        m_log("Cannot restore " + path + ": " + std::strerror(errno), 1);
        return false;
    }
    return true;
}

namespace {

struct Run {
    std::string name;
    // Path without its suffix; cleanUpRun adds ".json" for the record and ".lock" for the lock.
    std::string base;
};

// A run with both files is listed once, and a lock file alone is enough, so a leftover lock is
// found as well. A directory that cannot be opened gives an empty list.
std::vector<Run> recordedRuns(const std::string& directory)
{
    std::vector<Run> runs;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return runs;
    while (dirent* entry = ::readdir(dir)) {
        std::string file = entry->d_name;
        for (const char* suffix : { ".json", ".lock" }) {
            std::size_t length = std::strlen(suffix);
            // "wg0.json" has 8 characters and the suffix 5, which leaves "wg0"; a file called just
            // ".json" has no name left and is passed over.
            if (file.size() > length && file.compare(file.size() - length, length, suffix) == 0) {
                std::string name = file.substr(0, file.size() - length);
                bool known = std::any_of(runs.begin(), runs.end(), [&](const Run& run) { return run.name == name; });
                if (isInterfaceName(name) && !known)
                    runs.push_back({ name, directory + "/" + name });
            }
        }
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting makes the order of runs and log messages
    // repeatable.
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.name < b.name; });
    return runs;
}

// Gives nothing alike for an unreadable file, broken JSON and a missing "changes" array, so the
// caller has to check for the file itself to tell a finished run from a damaged record.
std::optional<StateJson> readState(const std::string& path)
{
    auto text = readSmallFile(path, maxStateFile);
    if (!text)
        return std::nullopt;
    try {
        auto state = StateJson::parse(*text);
        if (state.is_object() && state.contains("changes") && state["changes"].is_array())
            return state;
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// Polls with LOCK_NB because a blocking flock could not be given a time limit. The lock is tried
// before the deadline is checked, so even a wait of zero makes one attempt.
bool acquire(int fd, Millis wait, Millis pollInterval, Clock& clock)
{
    Millis deadline = clock.now() + wait;
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (clock.now() >= deadline)
            return false;
        clock.sleepFor(pollInterval);
    }
}

// Undoes one run's record; true when nothing of it is left.
bool cleanUpRun(const Run& run, const Settings& settings, const Tools& tools, Clock& clock, const LogFunction& log)
{
    std::string statePath = run.base + ".json";
    std::string lockPath = run.base + ".lock";
    // O_CREAT supplies a lock file when only the record is left, and O_NOFOLLOW refuses a symbolic
    // link in its place. The lock taken on this descriptor is held until closer closes it on
    // return.
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
        log("Cannot open " + lockPath + ": " + std::strerror(errno), 1);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { lock };

    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        // Its helper still runs (perhaps hung): ask it to stop, then make it.
        auto state = readState(statePath);
        ProcessId helper { pid_t(state ? state->value("helperPid", 0L) : 0L),
            state ? state->value("helperStartTime", std::string()) : std::string() };
        // A pid alone may since have passed to another process, so without the start time as well
        // nothing is signalled.
        if (helper.pid <= 0 || helper.startTime.empty()) {
            log("The run of " + run.name + " is locked by an unknown process", 1);
            return false;
        }
        log("Stopping the tunnel helper of " + run.name + " (pid " + std::to_string(helper.pid) + ")", 0);
        bool acquired = false;
        // SIGTERM lets the helper do its own teardown; SIGKILL follows if the lock is still held
        // after terminateGrace. Each signal gets the full grace, so 3000 ms means about 6000 ms at
        // worst. The process is checked again before each signal in case it ended in between.
        for (int signal : { SIGTERM, SIGKILL }) {
            if (processAlive(helper))
                ::kill(helper.pid, signal);
            if ((acquired = acquire(lock, settings.terminateGrace, settings.pollInterval, clock)))
                break;
        }
        if (!acquired) {
            log("The tunnel helper of " + run.name + " does not stop", 1);
            return false;
        }
    }

    // Read only once the lock is held: a helper that was just stopped may have undone some changes
    // or removed its record on the way out.
    auto state = readState(statePath);
    if (!state) {
        bool present = ::access(statePath.c_str(), F_OK) == 0;
        if (present) {
            log("Cannot read " + statePath, 1);
            return false;
        }
        ::unlink(lockPath.c_str()); // The run ended on its own, or never recorded anything.
        return true;
    }
    // Interface names and routes mean something only in their own network namespace; here the same
    // name could belong to a different interface.
    if (state->value("netns", std::string()) != currentNetworkNamespace()) {
        log("The run of " + run.name + " belongs to another network namespace", 1);
        return false;
    }

    ChangeUndoer undoer(settings, tools, clock, log);
    // A reference, so that erase() below also shortens the state that is written back.
    auto& changes = (*state)["changes"];
    bool complete = true;
    // Counts down without wrapping below zero: three changes are visited as 2, 1, 0. Erasing entry
    // i moves none of those still to come.
    for (std::size_t i = changes.size(); i-- > 0;) {
        if (undoer.undo(changes[i])) {
            changes.erase(i);
            try {
                // Saved after each undo, so a cleanup cut short leaves a record of just what
                // remains.
                writeFileAtomically(statePath, state->dump(2) + "\n");
            } catch (const StateFileError& error) {
                log(error.what(), 1);
            }
        } else {
            complete = false;
        }
    }
    // Both files stay while a change is left, for another try. Otherwise the record goes before
    // the lock, so a stop between the two leaves a lone lock file, which the next cleanup simply
    // deletes.
    if (!complete)
        return false;
    ::unlink(statePath.c_str());
    ::unlink(lockPath.c_str());
    return true;
}

} // namespace

int runCleanup(const Settings& settings, const Tools& tools, Clock& clock, LogFunction log)
{
    struct stat info {};
    if (::lstat(settings.stateDirectory.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return 0; // Nothing was ever recorded.
        log("Cannot read " + settings.stateDirectory + ": " + std::strerror(errno), 1);
        return 1;
    }
    try {
        prepareStateDirectory(settings.stateDirectory);
    } catch (const StateFileError& error) {
        log(error.what(), 1);
        return 1;
    }
    bool complete = true;
    for (const auto& run : recordedRuns(settings.stateDirectory)) {
        // A run that cannot be undone does not hold up the others; it only turns the exit code
        // into 1.
        if (!cleanUpRun(run, settings, tools, clock, log))
            complete = false;
    }
    return complete ? 0 : 1;
}

} // namespace kestrine::helper
