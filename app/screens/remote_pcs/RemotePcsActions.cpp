/*
 * Keeps one process-wide table of functions through which the Remote PCs pages reach the engine,
 * the autostart entry and the browser. It starts as the tunnel side's table on first use, and
 * setRemotePcsActions assigns over it as a whole, so references handed out earlier see the new
 * functions.
 */
#include "app/screens/remote_pcs/RemotePcsActions.h"

#include "app/tunnel/RemotePcsAutostart.h"
#include "app/tunnel/RemotePcsBrowser.h"

namespace kestrine {

namespace {

RemotePcsActions& installedRemotePcsActions()
{
    static RemotePcsActions actions = tunnelRemotePcsActions();
    return actions;
}

// Moves from the fallback when it is needed, so each fallback member serves only once.
template<typename F>
void keepUnlessGiven(F& member, F& fallback)
{
    if (!member)
        member = std::move(fallback);
}

} // namespace

RemotePcsActions tunnelRemotePcsActions()
{
    return RemotePcsActions {
        .list = [] { return listRemotePcs(); },
        .create = [](RemotePcDraft draft) { return createRemotePc(std::move(draft)); },
        .toggle = [](cv::Value connection) { return toggleRemotePc(std::move(connection)); },
        .remove = [](std::string id) { return deleteRemotePc(std::move(id)); },
        .pairingToken = [] { return fetchPairingToken(); },
        .startAtLogin = [] { return writeRemotePcsAutostartEntry(); },
        .stopStartingAtLogin = [] { return removeRemotePcsAutostartEntry(); },
        .openSignIn = [](std::string url) { return openTailscaleSignIn(std::move(url)); },
        .openChromeProfile = [](std::string id, std::int64_t port) { return openRemotePcChromeProfile(std::move(id), port); },
    };
}

const RemotePcsActions& remotePcsActions() { return installedRemotePcsActions(); }

void setRemotePcsActions(std::optional<RemotePcsActions> actions)
{
    // Gaps are filled from a fresh table, not from the installed one, so replacements do not add
    // up: installing only list and later only create brings the tunnel side's list back.
    RemotePcsActions tunnel = tunnelRemotePcsActions();
    if (!actions) {
        installedRemotePcsActions() = std::move(tunnel);
        return;
    }
    keepUnlessGiven(actions->list, tunnel.list);
    keepUnlessGiven(actions->create, tunnel.create);
    keepUnlessGiven(actions->toggle, tunnel.toggle);
    keepUnlessGiven(actions->remove, tunnel.remove);
    keepUnlessGiven(actions->pairingToken, tunnel.pairingToken);
    keepUnlessGiven(actions->startAtLogin, tunnel.startAtLogin);
    keepUnlessGiven(actions->stopStartingAtLogin, tunnel.stopStartingAtLogin);
    keepUnlessGiven(actions->openSignIn, tunnel.openSignIn);
    keepUnlessGiven(actions->openChromeProfile, tunnel.openChromeProfile);
    installedRemotePcsActions() = std::move(*actions);
}

} // namespace kestrine
