/*
 * Writes each rule group's changes one after another, with the newest state replacing any that
 * still waits. Queuing fills a per-id channel and starts a drain, which saves until nothing is
 * left. A removal sets a flag that stops the drain after its current save, waits for that end and
 * only then removes the group. The channels sit in one static map without a lock, so all calls
 * belong on one thread.
 */
#include "app/screens/settings/RuleGroupWriter.h"

#include "app/screens/controls/ErrorAlertText.h"

#include "app/model/AppLog.h"

#include <map>
#include <memory>
#include <vector>

namespace kestrine {

namespace {

struct RuleGroupChannel {
    std::string id;
    // The state being written, while a write runs.
    std::optional<RuleGroup> writing;
    // Holds one state, not a queue: if A, B and C arrive during a write, only C is saved next.
    std::optional<RuleGroup> waiting;
    RuleGroupWriteFailure waitingFailure;
    bool running = false;
    bool removing = false;
    // Removals waiting for the running write to end.
    std::vector<cv::Completer<void>> idle;
};

std::map<std::string, std::shared_ptr<RuleGroupChannel>>& ruleGroupChannels()
{
    static std::map<std::string, std::shared_ptr<RuleGroupChannel>> channels;
    return channels;
}

std::shared_ptr<RuleGroupChannel> ruleGroupChannel(const std::string& id)
{
    auto& channels = ruleGroupChannels();
    auto& channel = channels[id];
    if (!channel) {
        channel = std::make_shared<RuleGroupChannel>();
        channel->id = id;
    }
    return channel;
}

void forgetIdleChannel(const std::shared_ptr<RuleGroupChannel>& channel)
{
    if (channel->running || channel->removing || channel->waiting)
        return;
    auto& channels = ruleGroupChannels();
    auto found = channels.find(channel->id);
    // The pointers are compared so that an old holder cannot erase a newer channel made for the
    // same id.
    if (found != channels.end() && found->second == channel)
        channels.erase(found);
}

// The shared pointer is taken by value, which keeps the channel alive across each co_await.
cv::Task<void> drainRuleGroupChannel(std::shared_ptr<RuleGroupChannel> channel)
{
    channel->running = true;
    while (channel->waiting && !channel->removing) {
        // Emptied before the save, so an edit arriving meanwhile lands in waiting and gets another
        // round. A failed state is not retried.
        RuleGroup group = std::move(*channel->waiting);
        channel->waiting.reset();
        RuleGroupWriteFailure onFailure = std::exchange(channel->waitingFailure, {});
        channel->writing = group;
        std::exception_ptr failure;
        try {
            cv::Task<void> saving = saveRuleGroup(group);
            co_await saving;
        } catch (...) {
            failure = std::current_exception();
        }
        channel->writing.reset();
        if (failure) {
            std::string text = errorAlertText(failure);
            logWarning("Unable to save rule group " + group.name + ": " + text);
            if (onFailure)
                onFailure(text);
        }
    }
    // Cleared before the waiters are completed, because a removal tests it again when it resumes.
    channel->running = false;
    for (auto& waiter : std::exchange(channel->idle, {}))
        waiter.complete();
    forgetIdleChannel(channel);
}

} // namespace

// Newest first: the waiting state, then the one being written, then the stored one.
std::optional<RuleGroup> latestRuleGroup(const std::string& id)
{
    auto& channels = ruleGroupChannels();
    auto found = channels.find(id);
    if (found != channels.end()) {
        if (found->second->waiting)
            return found->second->waiting;
        if (found->second->writing)
            return found->second->writing;
    }
    return ruleGroupsState().byId(id);
}

void queueRuleGroupWrite(RuleGroup group, RuleGroupWriteFailure onFailure)
{
    auto channel = ruleGroupChannel(group.id);
    channel->waiting = std::move(group);
    channel->waitingFailure = std::move(onFailure);
    // During a removal the state is only parked; removeRuleGroupAfterWrites then drops or drains
    // it.
    if (!channel->running && !channel->removing)
        cv::spawn(drainRuleGroupChannel(channel));
}

cv::Task<void> removeRuleGroupAfterWrites(std::string id)
{
    auto channel = ruleGroupChannel(id);
    channel->removing = true;
    while (channel->running) {
        cv::Completer<void> idle;
        channel->idle.push_back(idle);
        cv::Task<void> ended = idle.task();
        co_await ended;
    }
    std::exception_ptr failure;
    try {
        cv::Task<void> removing = removeRuleGroup(id);
        co_await removing;
    } catch (...) {
        failure = std::current_exception();
    }
    channel->removing = false;
    if (failure) {
        // The group still exists after a failed removal, so an edit parked meanwhile is written
        // now.
        if (channel->waiting)
            cv::spawn(drainRuleGroupChannel(channel));
        else
            forgetIdleChannel(channel);
        std::rethrow_exception(failure);
    }
    // Saving a parked edit after a successful removal would bring the group back.
    channel->waiting.reset();
    channel->waitingFailure = {};
    forgetIdleChannel(channel);
}

bool ruleGroupWritePending(const std::string& id)
{
    auto& channels = ruleGroupChannels();
    auto found = channels.find(id);
    return found != channels.end() && (found->second->running || found->second->waiting);
}

} // namespace kestrine
