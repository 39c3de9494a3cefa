#pragma once
// The one writer of each rule group's file: at most one saveRuleGroup of a group runs at a time, a
// state queued while one runs waits, and a newer one replaces the waiting one, so the file ends as
// the last state queued. A failed write is logged and reported; it never escapes as an uncaught
// error.

#include "app/model/RuleGroups.h"

#include "corvane_core/support/Task.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrine {

// Gets the alert text of a failed write, after the failure was written to the app log.
using RuleGroupWriteFailure = std::function<void(const std::string& message)>;

// The group as last queued (waiting, else being written), else the stored one, else none.
std::optional<RuleGroup> latestRuleGroup(const std::string& id);

// Queues the state for its file. A failure is logged as the warning "Unable to save rule group
// <name>: <text>" and then handed to onFailure, when given.
void queueRuleGroupWrite(RuleGroup group, RuleGroupWriteFailure onFailure = {});

// Removes the group with removeRuleGroup once its running write has ended. Writes queued meanwhile
// wait; they are dropped when the removal succeeds and written when it fails (its error reaches
// the caller).
cv::Task<void> removeRuleGroupAfterWrites(std::string id);

// Whether a write of the group runs or waits.
bool ruleGroupWritePending(const std::string& id);

} // namespace kestrine
