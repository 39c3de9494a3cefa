#pragma once
// The code-push updater library's five functions, found by name in the running process, and the
// three update bindings that drive it.

#include "corvane_core/support/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cv {

// The updater service's one-word name: "provider" metadata is it in lower case, messages capitalise it.
inline constexpr const char* kCodePushProvider = "driftpatch";
inline constexpr const char* kCodePushProviderTitle = "Driftpatch";

// Symbol names the updater library exports.
inline constexpr const char* kUpdaterCurrentPatchSymbol = "driftpatch_current_boot_patch_number";
inline constexpr const char* kUpdaterNextPatchSymbol = "driftpatch_next_boot_patch_number";
inline constexpr const char* kUpdaterCheckSymbol = "driftpatch_check_for_downloadable_update";
inline constexpr const char* kUpdaterDownloadSymbol = "driftpatch_update_with_result";
inline constexpr const char* kUpdaterFreeSymbol = "driftpatch_free_update_result";

// The record the download function answers: status at 0, a message pointer at 8.
struct CodePushUpdateResult {
    std::int32_t status;
    std::int32_t reserved;
    const char* message;
};

class CodePushUpdater {
public:
    // Looks the five functions up in the process; present() is false when any is missing.
    CodePushUpdater();
    bool present() const { return m_present; }

    std::int64_t currentBootPatchNumber() const;
    std::int64_t nextBootPatchNumber() const;
    bool checkForDownloadableUpdate(const std::optional<std::string>& channel) const;
    // Status and message of a download; status -1 for a null result.
    std::pair<int, std::optional<std::string>> downloadAndInstall(const std::optional<std::string>& channel) const;

private:
    bool m_present = false;
    std::int64_t (*m_current)() = nullptr;
    std::int64_t (*m_next)() = nullptr;
    bool (*m_check)(const char*) = nullptr;
    CodePushUpdateResult* (*m_download)(const char*) = nullptr;
    void (*m_free)(CodePushUpdateResult*) = nullptr;
};

// The channel of an update request: a map's non-empty "channel" text, "production" sent as "stable".
std::optional<std::string> updateChannel(const Value& argument);

// Registers "updates.check", "updates.apply" and "updates.rollback" when the updater is in the
// process; answers whether it did.
bool registerUpdateBindings();

} // namespace cv
