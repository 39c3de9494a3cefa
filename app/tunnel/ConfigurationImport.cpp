/*
 * Feeds configuration texts to the engine and turns its answers into stored profiles or into
 * changes to a module being edited. importProfileWithEngine does the engine call, the notes and
 * the fresh ids for both importProfileText, which saves one profile at once, and ImportBatch,
 * which passes many to one ProfilesSave. A batch can hold profiles back between hold and release
 * or discardHeld, and store comes after that. The module functions take over chosen keys only, and
 * the file readers supply text under the shared size limit.
 */
#include "app/tunnel/ConfigurationImport.h"

#include "app/model/AppLog.h"
#include "app/model/ProfilesState.h"
#include "app/tunnel/ImportFiles.h"

#include "corvane_core/storage/FileStorage.h"
#include "corvane_core/support/Bytes.h"
#include "corvane_core/support/TextTrim.h"

#include <map>
#include <utility>

namespace kestrine {

namespace {

// The engine's document with a fresh profile id and fresh module ids, the active ids mapped to the
// new ones (ids naming no module are dropped). Parts that are malformed stay as they are, for
// parseProfile to refuse.
cv::Value withFreshIds(cv::Value document)
{
    if (!document.is_object())
        return document;
    // Replaced even when the document has no id, since assigning to a missing key creates it.
    document["id"] = cv::newUuid();
    std::map<std::string, std::string> renamed;
    if (auto modules = document.find("modules"); modules != document.end() && modules->is_array()) {
        for (auto& entry : *modules) {
            if (!entry.is_object())
                continue;
            auto value = entry.find("value");
            if (value == entry.end() || !value->is_object())
                continue;
            auto id = value->find("id");
            if (id == value->end() || !id->is_string())
                continue;
            std::string fresh = cv::newUuid();
            // With a duplicate id, emplace keeps the first mapping, while each module still gets
            // an id of its own. An active entry with that id then points to the first of them.
            renamed.emplace(id->get<std::string>(), fresh);
            *id = fresh;
        }
    }
    if (auto active = document.find("activeModulesIds"); active != document.end() && active->is_array()) {
        cv::Value mapped = cv::Value::array();
        for (const auto& id : *active) {
            // A non-text id is passed along unchanged, so the later check sees the malformed list
            // instead of one that was quietly repaired.
            if (!id.is_string()) {
                mapped.push_back(id);
                continue;
            }
            if (auto found = renamed.find(id.get<std::string>()); found != renamed.end())
                mapped.push_back(found->second);
        }
        *active = std::move(mapped);
    }
    return document;
}

} // namespace

cv::Task<Profile> importProfileWithEngine(LinuxTunnelController& controller, std::string text, std::string name,
    std::vector<std::string>* notes, std::vector<std::string>* heldLogs)
{
    std::string reply;
    {
        // The inner block limits the buffers to the engine call; they are gone before the reply is
        // parsed.
        EngineBuffer textBuffer(text);
        EngineBuffer nameBuffer(name);
        reply = takeEngineText(controller.abi().importProfile(textBuffer.data(), nameBuffer.data()));
    }
    // Lines the engine left out of the configuration go to the app log, one entry each.
    if (reply.find("\"notes\"") != std::string::npos) {
        // The search for the quoted key is a cheap filter that spares most replies a second parse.
        // It can also match inside a text value, so the parsed document decides whether there
        // really is a list of notes.
        cv::Value whole = cv::parseValue(reply);
        if (auto found = whole.find("notes"); whole.is_object() && found != whole.end() && found->is_array()) {
            for (const auto& note : *found) {
                if (!note.is_string())
                    continue;
                std::string message = "Imported \"" + name + "\": " + note.get<std::string>();
                if (heldLogs)
                    heldLogs->push_back(std::move(message));
                else
                    appLog("info", std::move(message));
                if (notes)
                    notes->push_back(note.get<std::string>());
            }
        }
    }
    // The reply was parsed with the nesting limit and valid UTF-8 only, so its document is checked
    // as it stands.
    co_return profileFromJson(withFreshIds(decodeEngineReply(reply)));
}

namespace {

std::string wantedProfileName(std::string_view name)
{
    std::string wanted = cv::trimmedAscii(name);
    if (wanted.empty())
        wanted = kImportedProfileName;
    return wanted;
}

} // namespace

std::string importedProfileName(std::string_view name, const ProfilesState& taken)
{
    // Trimming and the fallback come before the uniqueness check, so several unnamed imports also
    // get different names.
    return uniqueProfileName(taken, wantedProfileName(name));
}

// Takes a snapshot of the registered names. Profiles registered elsewhere afterwards are not seen
// by this batch.
ImportBatch::ImportBatch()
{
    if (auto stored = globalInstanceOrNull<ProfilesState>()) {
        for (const auto& profile : stored->profiles)
            m_takenNames.insert(profile.name());
    }
}

// The engine runs before the batch changes any of its names, profiles or notes, so an exception
// from it leaves indices and names as they were. The notes list gets one element per profile, even
// an empty one, which is why its size serves as the batch's count.
cv::Task<std::size_t> ImportBatch::add(std::string text, std::string name)
{
    std::string unique = uniqueProfileName(wantedProfileName(name), [this](std::string_view candidate) { return m_takenNames.count(candidate) > 0; });
    std::vector<std::string> notes;
    cv::Task<Profile> importing = importProfileWithEngine(tunnelController(), std::move(text), std::move(unique), &notes,
        m_holding ? &m_heldLogs : nullptr);
    Profile profile = co_await importing;
    for (auto& note : notes)
        note = profile.name() + ": " + note;
    // The name recorded is the one in the finished profile. It is listed as held only when it was
    // newly inserted; otherwise discardHeld would free a name that a registered or earlier profile
    // still uses.
    if (m_takenNames.insert(profile.name()).second && m_holding)
        m_heldNames.push_back(profile.name());
    if (m_holding)
        m_held.push_back(std::move(profile));
    else
        m_save.add(std::move(profile));
    m_notes.push_back(std::move(notes));
    co_return m_notes.size() - 1;
}

void ImportBatch::hold()
{
    if (m_holding)
        return;
    m_holding = true;
    // Held profiles get indices from here on. With three profiles already added, the next two get
    // 3 and 4, and a discard cuts the notes back to three, so 3 is given out again.
    m_heldFrom = m_notes.size();
}

void ImportBatch::release()
{
    if (!m_holding)
        return;
    m_holding = false;
    // Handing over in the order of adding keeps the positions in m_save equal to the indices add
    // has answered, which the failures from store rely on.
    for (auto& profile : std::exchange(m_held, {}))
        m_save.add(std::move(profile));
    for (auto& message : std::exchange(m_heldLogs, {}))
        appLog("info", std::move(message));
    m_heldNames.clear();
}

void ImportBatch::discardHeld()
{
    if (!m_holding)
        return;
    m_holding = false;
    for (const auto& name : std::exchange(m_heldNames, {}))
        m_takenNames.erase(name);
    m_held.clear();
    m_notes.resize(m_heldFrom);
    m_heldLogs.clear();
}

// Covers what has reached m_save. Profiles still held are not among them, so a hold must be ended
// by release before their results can be expected here.
cv::Task<std::vector<std::exception_ptr>> ImportBatch::store()
{
    cv::Task<std::vector<std::exception_ptr>> saving = m_save.finish();
    co_return co_await saving;
}

cv::Task<Profile> importProfileText(std::string text, std::string name)
{
    auto stored = globalInstanceOrNull<ProfilesState>();
    // The name is settled before the engine runs, because it is passed in with the text.
    std::string unique = importedProfileName(name, stored ? *stored : ProfilesState {});

    cv::Task<Profile> importing = importProfileWithEngine(tunnelController(), std::move(text), std::move(unique));
    Profile profile = co_await importing;
    cv::Task<void> saving = saveProfile(profile);
    co_await saving;
    co_return profile;
}

cv::Task<Module> importWireGuardConfigInto(Module module, std::string text)
{
    cv::Task<Module> importing = tunnelController().importModuleText(std::move(text), std::string(kWireGuardTypeHint));
    Module imported = co_await importing;
    co_return applyWireGuardImport(module, imported);
}

// The type is checked as well as the key, since another kind of module can also carry a
// "configuration" object.
Module applyWireGuardImport(const Module& module, const Module& imported)
{
    auto configuration = imported.valueRef().find("configuration");
    if (imported.type() != kWireGuardModuleType || configuration == imported.valueRef().end() || !configuration->is_object())
        throw cv::FormatError("Not a WireGuard configuration");
    return module.withValueKey("configuration", *configuration);
}

Module mergeImportedOpenVpnModule(const Module& module, const Module& imported)
{
    cv::Value value = module.value();
    // A missing or null key leaves the edited value alone: importing a text without credentials
    // keeps those the module already has.
    for (const char* key : { "configuration", "credentials", "requiresInteractiveCredentials" }) {
        auto found = imported.valueRef().find(key);
        if (found != imported.valueRef().end() && !found->is_null())
            value[key] = *found;
    }
    return module.withValue(std::move(value));
}

cv::Task<std::optional<std::string>> pickConfigFileText()
{
    cv::Task<std::vector<cv::CVPickedFile>> picking = cv::CVFileStorage::pick("any", false);
    std::vector<cv::CVPickedFile> files = co_await picking;
    if (files.empty())
        co_return std::nullopt;
    cv::Task<cv::Bytes> reading = readPickedFile(files.front(), kMaxConfigFileBytes);
    cv::Bytes bytes = co_await reading;
    co_return configTextFromBytes(bytes);
}

// A missing file gives none, so the caller can tell it from an empty file, which gives an empty
// text. Other failures come as exceptions.
cv::Task<std::optional<std::string>> readFileIfExists(std::string path)
{
    cv::Task<std::optional<cv::Bytes>> reading = readFileWithLimit(path, kMaxConfigFileBytes, path, LinkPolicy::refuse);
    std::optional<cv::Bytes> bytes = co_await reading;
    if (!bytes)
        co_return std::nullopt;
    co_return configTextFromBytes(*bytes);
}

std::string fileDoesNotExistText(std::string_view path)
{
    return "File does not exist: " + std::string(path);
}

} // namespace kestrine
