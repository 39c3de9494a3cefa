#pragma once
// What the tray tests share: a fake tray that records show, update and hide and fails on request,
// a window that is shown or hidden, the menu in a readable text form, and the app log's messages.

#include "app/screens/tray/AppTrayController.h"

#include "app/model/AppLog.h"

#include "corvane_core/support/Errors.h"

#include <set>
#include <string>
#include <vector>

namespace kestrine::testing {

// One line per node: "separator", "header <id> '<label>'", "item <id> '<label>'" with " off" when
// disabled and " [x]" / " [ ]" for a check mark.
inline std::string trayMenuText(const std::vector<cv::CVTrayNode>& menu)
{
    std::string text;
    for (const auto& node : menu) {
        if (node.kind == cv::CVTrayNodeKind::separator) {
            text += "separator\n";
            continue;
        }
        text += (node.kind == cv::CVTrayNodeKind::header ? "header " : "item ") + node.id + " '" + node.label + "'";
        if (node.kind == cv::CVTrayNodeKind::item && !node.enabled)
            text += " off";
        if (node.checked)
            text += *node.checked ? " [x]" : " [ ]";
        text += "\n";
    }
    return text;
}

// The messages of the app log with the level, "warning: …".
inline std::vector<std::string> appLogLines()
{
    std::vector<std::string> lines;
    if (auto log = globalInstanceOrNull<AppLog>())
        for (const auto& entry : log->entries)
            lines.push_back(entry.level + ": " + entry.message);
    return lines;
}

// The desktop as the controller reaches it through its hooks.
struct FakeDesktop {
    // "show <icon> | <tooltip>", "update <icon> | <tooltip>", "hide", "window.show", "navigate <location>", "exit <code>".
    std::vector<std::string> calls;
    std::set<std::string> failing;
    std::vector<cv::CVTrayNode> menu;
    cv::CVTraySelectionCallback onSelected;
    cv::CVTrayActivationCallback onActivated;
    bool windowVisible = true;
    std::optional<int> exitCode;

    std::vector<std::string> trayCalls() const
    {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call.starts_with("show ") || call.starts_with("update ") || call == "hide")
                out.push_back(call);
        return out;
    }

    AppTrayHooks hooks()
    {
        AppTrayHooks hooks;
        hooks.showTray = [this](std::string icon, std::vector<cv::CVTrayNode> menu, std::string tooltip, cv::CVTraySelectionCallback selected,
                             cv::CVTrayActivationCallback activated) -> cv::Task<void> {
            calls.push_back("show " + icon + " | " + tooltip);
            return answer("show", [this, menu, selected, activated] {
                this->menu = menu;
                onSelected = selected;
                onActivated = activated;
            });
        };
        hooks.updateTray = [this](std::string icon, std::vector<cv::CVTrayNode> menu, std::string tooltip) -> cv::Task<void> {
            calls.push_back("update " + icon + " | " + tooltip);
            return answer("update", [this, menu] { this->menu = menu; });
        };
        hooks.hideTray = [this]() -> cv::Task<void> {
            calls.push_back("hide");
            return answer("hide", [this] { onSelected = {}; });
        };
        hooks.showWindow = [this]() -> cv::Task<void> {
            calls.push_back("window.show");
            return answer("window.show", [this] { windowVisible = true; });
        };
        hooks.windowHidden = [this] { return !windowVisible; };
        hooks.navigate = [this](const std::string& location) { calls.push_back("navigate " + location); };
        hooks.exitApplication = [this](int code) {
            calls.push_back("exit " + std::to_string(code));
            exitCode = code;
        };
        return hooks;
    }

private:
    cv::Task<void> answer(std::string call, std::function<void()> onSuccess)
    {
        if (failing.count(call))
            throw cv::StateError("Native tray binding rejected " + call + ".");
        onSuccess();
        co_return;
    }
};

} // namespace kestrine::testing
