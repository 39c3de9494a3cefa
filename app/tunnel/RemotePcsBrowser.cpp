/*
 * Starts outside programs for Remote PCs: a browser with a separate profile and proxy for one
 * connection, and xdg-open for a sign-in page. Both check their input first, build a word list,
 * and pass it to GLib as an argument vector. They differ in what follows: the browser is launched
 * and left alone, while xdg-open is awaited on a worker because its exit status decides the
 * outcome. Failures surface as exceptions from the tasks.
 */
#include "app/tunnel/RemotePcsBrowser.h"

#include "app/tunnel/RemotePcsClient.h"

#include "corvane_core/support/Environment.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"

#include <gio/gio.h>

#include <memory>

namespace kestrine {

namespace {

std::optional<std::vector<std::string>>& candidateOverride()
{
    static std::optional<std::vector<std::string>> candidates;
    return candidates;
}

// Frees the GError on each way out, including when message() has just been used to build an
// exception; the text is copied before that happens.
struct GErrorHolder {
    GError* error = nullptr;
    ~GErrorHolder() { g_clear_error(&error); }
    std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

// The result borrows the strings' buffers and ends with the null that GLib requires. The words
// must outlive it and stay unchanged, since a reallocation would leave the pointers dangling.
std::vector<char*> argvOf(const std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs xdg-open with the address and answers whether it exited with 0; runs on a worker.
bool runXdgOpen(const std::string& url)
{
    std::vector<std::string> words { "xdg-open", url };
    auto argv = argvOf(words);
    GErrorHolder failure;
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &failure.error);
    if (!process)
        throw cv::StateError(failure.message());
    std::unique_ptr<GSubprocess, decltype(&g_object_unref)> owner(process, &g_object_unref);
    if (!g_subprocess_wait(process, nullptr, &failure.error))
        throw cv::StateError(failure.message());
    // The exit status is defined only for a normal exit, so that is asked first; a process killed
    // by a signal counts as a failure.
    return g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
}

} // namespace

const std::vector<std::string>& defaultRemotePcBrowserCandidates()
{
    static const std::vector<std::string> candidates { "/usr/bin/google-chrome", "/usr/bin/chromium",
        "/usr/bin/chromium-browser" };
    return candidates;
}

void setRemotePcBrowserCandidatesForTesting(std::optional<std::vector<std::string>> candidates)
{
    candidateOverride() = std::move(candidates);
}

std::string remotePcBrowserProfileDir(std::string_view id)
{
    auto dataHome = cv::xdgDataHome();
    if (!dataHome)
        throw cv::StateError("HOME is not set, so the browser profile has no place.");
    return cv::joinPath(*dataHome, "CorvaneVPN/ChromeProfiles/" + std::string(id));
}

std::vector<std::string> remotePcBrowserArguments(std::string_view id, int port)
{
    // Chromium browsers normally bypass the proxy for loopback addresses. The entry "<-loopback>"
    // takes that rule away, so a localhost address is also resolved through the connection's
    // proxy.
    return { "--user-data-dir=" + remotePcBrowserProfileDir(id), "--proxy-server=socks5://127.0.0.1:" + std::to_string(port),
        "--proxy-bypass-list=<-loopback>", "--new-window" };
}

cv::Task<void> openRemotePcChromeProfile(std::string id, std::int64_t port)
{
    // The id becomes a directory name and the port is narrowed to int further down, so both are
    // checked before either is used.
    if (!isValidRemotePcId(id) || port < 1 || port > 65535)
        throw cv::ArgumentError(std::string(kInvalidRemotePcConnection));
    const auto& candidates = candidateOverride() ? *candidateOverride() : defaultRemotePcBrowserCandidates();
    std::optional<std::string> browser;
    for (const auto& candidate : candidates) {
        if (cv::fileExists(candidate)) {
            browser = candidate;
            break;
        }
    }
    if (!browser)
        throw cv::StateError(std::string(kRemotePcsBrowserNotFound));

    std::vector<std::string> words { *browser };
    for (auto& argument : remotePcBrowserArguments(id, static_cast<int>(port)))
        words.push_back(std::move(argument));
    // Taken only after the last word is added, because argv points into words.
    auto argv = argvOf(words);

    std::unique_ptr<GSubprocessLauncher, decltype(&g_object_unref)> launcher(
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)),
        &g_object_unref);
    g_subprocess_launcher_set_stdin_file_path(launcher.get(), "/dev/null");
    GErrorHolder failure;
    // GLib's child watch reaps the browser when it exits; nothing here tracks it.
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &failure.error);
    if (!process)
        throw cv::StateError(failure.message());
    // Gives up this reference only; the browser keeps running.
    g_object_unref(process);
    co_return;
}

bool isHttpsSignInUrl(std::string_view url)
{
    std::string text(url);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool ok = scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && *host;
    g_uri_unref(uri);
    return ok;
}

cv::Task<void> openTailscaleSignIn(std::string url)
{
    if (!isHttpsSignInUrl(url))
        throw cv::ArgumentError(std::string(kExpectedHttpsSignIn));
    // Waiting for xdg-open holds up its thread until the program exits, so it goes to the blocking
    // lane. The closure has its own copy of the address.
    auto run = cv::runOnWorker([url] { return runXdgOpen(url); }, cv::WorkerLane::blocking);
    bool opened = co_await run;
    if (!opened)
        throw cv::StateError(std::string(kCouldNotOpenSignIn));
}

} // namespace kestrine
