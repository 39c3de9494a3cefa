/*
 * Carries out actions on a profile: tunnel changes are handed to the shared queue, the editor is
 * opened by loading the draft and then pushing its location, and a child process is ended by a
 * signal.
 */
#include "app/screens/home/ProfileActions.h"

#include "app/screens/home/TunnelActionQueue.h"

#include "app/model/ProfileDraft.h"
#include "app/model/ProfilesState.h"

#include "corvane_ui/navigation/core/Navigation.h"
#include "corvane_ui/navigation/gtk/Navigator.h"

#include <csignal>
#include <sys/wait.h>

namespace kestrine {

cv::Task<void> toggleProfileTunnel(Profile profile) { return tunnelActionQueue().toggle(std::move(profile)); }

cv::Task<void> reconnectProfile(Profile profile) { return tunnelActionQueue().reconnect(std::move(profile)); }

std::string profileEditorLocation(std::string_view profileId) { return "/profiles/" + std::string(profileId); }

void openProfileEditor(cv::ui::ViewContext& context, const Profile& profile)
{
    // The draft is loaded before the push, so the editor page can find it from its first build.
    loadProfileDraft(profile.id());
    std::string location = profileEditorLocation(profile.id());
    if (auto router = cv::ui::CVNavigation::attachedRouter())
        cv::spawn(router->pushAny(location));
    else if (cv::ui::CVRouter* navigator = cv::ui::navigatorOf(context))
        cv::spawn(navigator->pushAny(location));
    else
        cv::ui::CVNavigation::router();
}

std::optional<Profile> loadProfileDraft(const std::string& id)
{
    auto draft = globalInstanceOrNull<ProfileDraft>();
    // A draft already holding this id is returned as it stands rather than replaced by the stored
    // profile.
    if (draft && draft->profile && draft->profile->id() == id)
        return draft->profile;
    auto profiles = globalInstanceOrNull<ProfilesState>();
    std::optional<Profile> stored = profiles ? profiles->byId(id) : std::nullopt;
    if (!stored)
        return std::nullopt;
    return openProfileDraft(stored)->profile;
}

bool terminateProcess(pid_t pid)
{
    // To kill, zero and negative numbers mean process groups or every process, so they are turned
    // away here.
    if (pid <= 0)
        return false;
    // waitid fails when the pid is no child of ours. With WNOHANG it answers 0 at once for a child
    // still running, so that case goes on to the signal.
    siginfo_t info {};
    // WNOWAIT leaves the child as it is: only whether it is ours and not yet reaped is asked.
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return ::kill(pid, SIGTERM) == 0;
}

} // namespace kestrine
