/*
 * Reads the corvane.fileStorage map into typed settings, going on after a bad entry so that one
 * call can report several mistakes. Unknown keys are reported first, then access, reason and
 * shareAppFiles are each read on their own. The check that ties reason to access needs both
 * already parsed, so it comes after them.
 */
#include "corvane_core/storage/FileStorageSettings.h"
#include "corvane_core/support/TextTrim.h"

#include <algorithm>

namespace cv {

namespace {

// An item as written: texts as they are, anything else in its JSON form.
std::string asWritten(const Value& item) { return item.is_string() ? item.get<std::string>() : dumpValue(item); }

} // namespace

CVFileStorageSettings parseFileStorageSettings(const Value& map)
{
    CVFileStorageSettings settings;
    // A value that is not a map gives the defaults and an empty problem list.
    if (!map.is_object())
        return settings;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const std::string& key = it.key();
        if (key != "access" && key != "reason" && key != "shareAppFiles")
            settings.problems.push_back("corvane.fileStorage." + key + " is not a setting; the settings are access, reason and shareAppFiles.");
    }
    if (auto access = map.find("access"); access != map.end()) {
        if (!access->is_array()) {
            settings.problems.push_back("corvane.fileStorage.access must be a list, for example [photos, documents].");
        } else {
            for (const auto& item : *access) {
                // " photos " is accepted as photos, while the number 5 is looked up as the text 5
                // and reported as unknown.
                auto kind = kDeviceFileAccessNames.parse(trimmedAscii(asWritten(item)));
                if (!kind) {
                    settings.problems.push_back("corvane.fileStorage.access has \"" + asWritten(item)
                        + "\"; the kinds are photos, media, documents, allFiles.");
                    continue;
                }
                // [photos, media, photos] gives photos, media.
                if (std::find(settings.access.begin(), settings.access.end(), *kind) == settings.access.end())
                    settings.access.push_back(*kind);
            }
        }
    }
    if (auto reason = map.find("reason"); reason != map.end()) {
        // A reason of only spaces counts as missing and stays unset, so with photos it adds two
        // problems: this one and the one below.
        if (reason->is_string() && !trimmedAscii(reason->get<std::string>()).empty())
            settings.reason = trimmedAscii(reason->get<std::string>());
        else
            settings.problems.push_back("corvane.fileStorage.reason must be a sentence saying why the app needs these files.");
    }
    // Looks at the parsed kinds, so a misspelled photos does not make a reason required.
    bool asksForMedia = std::any_of(settings.access.begin(), settings.access.end(),
        [](CVDeviceFileAccess kind) { return kind == CVDeviceFileAccess::photos || kind == CVDeviceFileAccess::media; });
    if (asksForMedia && !settings.reason)
        settings.problems.push_back("corvane.fileStorage.reason is required with photos or media: iOS and macOS show it when they ask, and "
                                    "refuse the request without it.");
    if (auto share = map.find("shareAppFiles"); share != map.end()) {
        if (!share->is_boolean())
            settings.problems.push_back("corvane.fileStorage.shareAppFiles must be true or false.");
        else
            settings.shareAppFiles = share->get<bool>();
    }
    return settings;
}

} // namespace cv
