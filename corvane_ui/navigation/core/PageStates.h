#pragma once
// The display-free rules of the framework's page states: where "Try again" leads, which paths are
// state pages, the texts of the not-found and offline pages, the page activity count with its
// hooks, and the notifier of the top overlay placeholder.

#include "corvane_core/support/Broadcast.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::ui {

// True when the text is not empty, parses as a URI reference without a scheme and without an
// authority, and its path without trailing "/" is "/404" or "/offline".
bool isStatePagePath(std::string_view text);
// The text made safe by safeReturnPath, and "/" when that is a state page path.
std::string retryLocation(std::string_view text);

// One action of a message page: a link button with its label to its location.
struct CVPageMessageAction {
    std::string location;
    std::string label;
    bool operator==(const CVPageMessageAction&) const = default;
};

struct CVPageMessageContent {
    std::string title;
    std::vector<std::string> lines;
    std::vector<CVPageMessageAction> actions;
    bool operator==(const CVPageMessageContent&) const = default;
};

// "Page not found" for a location nothing serves.
CVPageMessageContent notFoundMessage(const std::string& location);
// "You are offline", with the location that could not be opened when it is not empty.
CVPageMessageContent offlineMessage(const std::string& from);

// Page activity: a process-wide count of live pages; the start callbacks run when it leaves 0,
// the stop callbacks when it returns to 0. A second registration under a name replaces the first.
void registerPageActivityHooks(const std::string& name, std::function<void()> start, std::function<void()> stop);
void unregisterPageActivityHooks(const std::string& name);
void raisePageActivity();
// At 0 nothing happens.
void lowerPageActivity();
int pageActivityCount();

// What the top overlay placeholder rebuilds on: four numbers at 0 and a set flag. Nothing changes
// it in this system.
struct TopOverlayInsets {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool set = true;
    bool operator==(const TopOverlayInsets&) const = default;
};
ObservableValue<TopOverlayInsets>& topOverlayNotifier();

} // namespace cv::ui
