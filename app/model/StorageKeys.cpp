/*
 * Builds document keys from a folder and an id, and takes the id back out of a key. Both key
 * builders go through documentKey, which refuses an id of the wrong shape before any text is
 * joined.
 */
#include "app/model/StorageKeys.h"

#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/Errors.h"

namespace kestrine {

namespace {

std::string documentKey(std::string_view folder, std::string_view id, const char* argumentName)
{
    if (!isStorageId(id))
        throw cv::ArgumentError("Not an upper-case UUID", argumentName, std::string(id));
    return std::string(folder) + std::string(id) + ".json";
}

} // namespace

bool isStorageId(std::string_view id)
{
    return cv::isUpperUuid(id);
}

std::string profileStorageKey(std::string_view profileId)
{
    return documentKey(kProfilesFolder, profileId, "profileId");
}

std::string ruleGroupStorageKey(std::string_view groupId)
{
    return documentKey(kRuleGroupsFolder, groupId, "groupId");
}

std::optional<std::string> storageKeyId(std::string_view key, std::string_view folder)
{
    constexpr std::string_view suffix = ".json";
    // The length test keeps the subtraction below from wrapping. For "profiles/abc.json", 17
    // characters less 9 and 5 leave the 3 of "abc"; the id's shape is not tested here.
    if (!key.starts_with(folder) || !key.ends_with(suffix) || key.size() < folder.size() + suffix.size())
        return std::nullopt;
    return std::string(key.substr(folder.size(), key.size() - folder.size() - suffix.size()));
}

} // namespace kestrine
