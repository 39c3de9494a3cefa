/*
 * Decides which texts name a state page, words the not-found and offline pages, and keeps one
 * process-wide activity count. The offline page's action gets its location from retryLocation,
 * which asks isStatePagePath, so a retry never leads back to a state page. The count and its hooks
 * share one function-local static that is created on first use.
 */
#include "corvane_ui/navigation/core/PageStates.h"

#include "corvane_core/support/Routes.h"

#include <glib.h>

#include <map>

namespace cv::ui {

bool isStatePagePath(std::string_view text)
{
    if (text.empty())
        return false;
    std::string copy(text);
    gchar* scheme = nullptr;
    gchar* host = nullptr;
    gchar* path = nullptr;
    bool parsed = g_uri_split(copy.c_str(), G_URI_FLAGS_NONE, &scheme, nullptr, &host, nullptr, &path, nullptr, nullptr, nullptr);
    bool result = false;
    if (parsed && !scheme && !host && path) {
        std::string p = path;
        // "/offline//" is cut down to "/offline" and matches; "/" is cut down to nothing and does
        // not.
        while (!p.empty() && p.back() == '/')
            p.pop_back();
        result = p == "/404" || p == "/offline";
    }
    // After a failed parse the three pointers are null, which g_free accepts.
    g_free(scheme);
    g_free(host);
    g_free(path);
    return result;
}

std::string retryLocation(std::string_view text)
{
    std::string safe = safeReturnPath(text);
    return isStatePagePath(safe) ? "/" : safe;
}

CVPageMessageContent notFoundMessage(const std::string& location)
{
    return { "Page not found", { "Nothing is at " + location + ".", "The link may be wrong, or the page may have moved." },
        { { "/", "Go to the home page" } } };
}

CVPageMessageContent offlineMessage(const std::string& from)
{
    CVPageMessageContent content { "You are offline", { "This page is on this device, so it works without a network." }, {} };
    if (!from.empty())
        content.lines.push_back(from + " could not be opened.");
    content.lines.push_back("Check the connection, then try again.");
    content.actions.push_back({ retryLocation(from), "Try again" });
    return content;
}

namespace {

struct ActivityHooks {
    std::vector<std::pair<std::string, std::pair<std::function<void()>, std::function<void()>>>> hooks;
    int count = 0;
};

ActivityHooks& activity()
{
    static ActivityHooks hooks;
    return hooks;
}

} // namespace

void registerPageActivityHooks(const std::string& name, std::function<void()> start, std::function<void()> stop)
{
    for (auto& [existing, pair] : activity().hooks)
        if (existing == name) {
            pair = { std::move(start), std::move(stop) };
            return;
        }
    activity().hooks.push_back({ name, { std::move(start), std::move(stop) } });
}

void unregisterPageActivityHooks(const std::string& name)
{
    std::erase_if(activity().hooks, [&](const auto& entry) { return entry.first == name; });
}

void raisePageActivity()
{
    if (activity().count == 0) {
        // The callbacks run over a copy, because one that registers or unregisters hooks would
        // otherwise change the list under the loop.
        auto hooks = activity().hooks;
        for (auto& [name, pair] : hooks)
            if (pair.first)
                pair.first();
    }
    // Raised after the start callbacks, so pageActivityCount still gives 0 inside them.
    ++activity().count;
}

void lowerPageActivity()
{
    if (activity().count == 0)
        return;
    // The count is already 0 when the stop callbacks run. With two live pages the first call goes
    // from 2 to 1 and runs nothing; the second reaches 0 and runs them.
    if (--activity().count == 0) {
        auto hooks = activity().hooks;
        for (auto& [name, pair] : hooks)
            if (pair.second)
                pair.second();
    }
}

int pageActivityCount()
{
    return activity().count;
}

ObservableValue<TopOverlayInsets>& topOverlayNotifier()
{
    static ObservableValue<TopOverlayInsets> notifier { TopOverlayInsets {} };
    return notifier;
}

} // namespace cv::ui
