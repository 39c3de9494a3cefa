/*
 * Turns profiles into configuration texts through the engine and writes them to a path picked in a
 * save dialog, singly or packed in a zip. For the archive, exportAllProfiles copies the stored
 * profiles, collectExports asks the engine for them one at a time, and exportAllToZip packs the
 * texts in memory with libzip. Both actions end in saveBytesWithDialog, which asks for a path
 * before it writes. A missing dialog travels up as UnsupportedError, which the archive action
 * turns into a message and the single-profile action into sharing the text.
 */
#include "app/tunnel/ConfigurationExport.h"

#include "app/model/ProfilesState.h"
#include "app/tunnel/LinuxTunnelController.h"
#include "app/tunnel/ZipLibrary.h"

#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/bindings/Share.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/support/TextTrim.h"

#include <set>
#include <sys/stat.h>

namespace kestrine {

namespace {

constexpr const char* kSaveDialogBinding = "dialogs.saveFile";
constexpr std::size_t kMaxExportStem = 64;

// Plain ASCII ranges, so the answer doesn't depend on the locale. Neither slash nor backslash is
// in the set, so an entry name can't name a directory.
bool allowedInFileName(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '='
        || c == '+' || c == '.' || c == '-';
}

// The length of the UTF-8 sequence that starts with this byte (the text is valid UTF-8).
std::size_t sequenceLength(unsigned char lead)
{
    // The high bits of the lead byte give the length: 0xE2, which starts the euro sign, masks to
    // 0xE0 and counts as 3. A stray continuation byte would fall through to 4, hence the need for
    // valid text.
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    return 4;
}

// The message is copied before zip_error_fini, because the text zip_error_strerror returns belongs
// to the error and is released with it.
[[noreturn]] void archiveFailure(zip_error_t* error)
{
    std::string message = std::string("Cannot write the archive: ") + zipLibrary().zip_error_strerror(error);
    zipLibrary().zip_error_fini(error);
    throw cv::StateError(message);
}

// An archive without entries: the end-of-central-directory record alone.
cv::Bytes emptyArchive()
{
    // libzip removes an archive without entries on close instead of writing one, so the record is
    // built by hand: the signature PK 5 6, then 18 zero bytes for the disk numbers, entry counts,
    // directory size and offset, and comment length.
    cv::Bytes bytes(22, 0);
    bytes[0] = 'P';
    bytes[1] = 'K';
    bytes[2] = 5;
    bytes[3] = 6;
    return bytes;
}

// The whole content of a source that zip_close has written to.
cv::Bytes readSource(zip_source_t* source)
{
    cv::Bytes bytes;
    if (zipLibrary().zip_source_open(source) != 0)
        throw cv::StateError("Cannot read the written archive");
    std::uint8_t buffer[65536];
    zip_int64_t n;
    // The read gives 0 at the end and a negative number on failure. Both leave the loop, so the
    // source is closed first and n is examined afterwards.
    while ((n = zipLibrary().zip_source_read(source, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    zipLibrary().zip_source_close(source);
    if (n < 0)
        throw cv::StateError("Cannot read the written archive");
    return bytes;
}

cv::Bytes utf8Bytes(std::string_view text)
{
    return cv::Bytes(text.begin(), text.end());
}

} // namespace

// The profile is taken by value, so it lives in the coroutine's frame while the engine works. Only
// the first active tunnel module counts: if that one has no configuration the answer is none, even
// when another module has one.
cv::Task<std::optional<ConfigurationExport>> exportProfileConfig(Profile profile)
{
    std::optional<Module> module = profile.firstActiveTunnelModule();
    if (!module)
        co_return std::nullopt;
    auto configuration = module->valueRef().find("configuration");
    if (configuration == module->valueRef().end() || configuration->is_null())
        co_return std::nullopt;
    std::string extension = module->type() == kWireGuardModuleType ? "conf" : "ovpn";
    cv::Task<std::string> exporting = tunnelController().exportModuleWithEngine(*module);
    std::string text = co_await exporting;
    co_return ConfigurationExport { std::move(extension), profile.name(), std::move(text) };
}

// Runs the exports one after another, which keeps the archive in profile order. Of five profiles,
// two without a configuration give exported 3 and leftOut 2. An exception from the engine leaves
// the loop, so no partial archive is returned.
cv::Task<CollectedExports> collectExports(std::vector<Profile> profiles)
{
    std::vector<ConfigurationExport> exports;
    int leftOut = 0;
    for (const auto& profile : profiles) {
        cv::Task<std::optional<ConfigurationExport>> exporting = exportProfileConfig(profile);
        std::optional<ConfigurationExport> exported = co_await exporting;
        if (exported)
            exports.push_back(std::move(*exported));
        else
            ++leftOut;
    }
    CollectedExports collected;
    collected.archive = exportAllToZip(exports);
    collected.exported = static_cast<int>(exports.size());
    collected.leftOut = leftOut;
    co_return collected;
}

std::vector<std::string> exportEntryNames(const std::vector<ConfigurationExport>& exports)
{
    std::set<std::string> used;
    std::vector<std::string> names;
    // Lowering ASCII letters is enough, since sanitized stems hold nothing but ASCII.
    auto lowered = [](std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    };
    for (const auto& exported : exports) {
        std::string stem = sanitizeExportFileName(exported.name);
        std::string candidate = stem + "." + exported.extension;
        // Names are compared in lower case so that two entries don't overwrite each other when
        // unpacked on a file system that ignores case: "Home" and "home", both conf, become
        // "Home.conf" and "home-2.conf". The extension is part of the comparison, so "Home.ovpn"
        // needs no number. Each try is checked against the used names, so a profile really called
        // "home-2" is skipped over too.
        for (int n = 2; used.contains(lowered(candidate)); ++n)
            candidate = stem + "-" + std::to_string(n) + "." + exported.extension;
        used.insert(lowered(candidate));
        names.push_back(std::move(candidate));
    }
    return names;
}

// Builds the archive in a growing memory source. The source has two references, one taken over by
// the archive when it opens and one kept here, so the bytes can still be read after zip_close has
// freed the archive.
cv::Bytes exportAllToZip(const std::vector<ConfigurationExport>& exports)
{
    if (exports.empty())
        return emptyArchive();
    std::vector<std::string> names = exportEntryNames(exports);

    zip_error_t error;
    zipLibrary().zip_error_init(&error);
    zip_source_t* buffer = zipLibrary().zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        archiveFailure(&error);
    // Kept past zip_close, which writes the archive into it.
    zipLibrary().zip_source_keep(buffer);
    zip_t* archive = zipLibrary().zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zipLibrary().zip_source_free(buffer);
        archiveFailure(&error);
    }
    // From here on failures are read from the archive's own error through zip_strerror, so the
    // local one is finished with.
    zipLibrary().zip_error_fini(&error);

    // Reads the message before zip_discard frees the archive that holds it, then drops the kept
    // reference to the buffer. It always throws, so the code after a call to it is not reached.
    auto abandon = [&] {
        std::string message = std::string("Cannot write the archive: ") + zipLibrary().zip_strerror(archive);
        zipLibrary().zip_discard(archive);
        zipLibrary().zip_source_free(buffer);
        throw cv::StateError(message);
    };
    for (std::size_t i = 0; i < exports.size(); ++i) {
        const std::string& text = exports[i].text;
        // The texts outlive zip_close, which reads them.
        zip_source_t* content = zipLibrary().zip_source_buffer(archive, text.data(), text.size(), 0);
        if (!content)
            abandon();
        // On success the archive owns the content source. On failure ownership stays here, so it
        // is freed before the archive is abandoned.
        zip_int64_t index = zipLibrary().zip_file_add(archive, names[i].c_str(), content, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zipLibrary().zip_source_free(content);
            abandon();
        }
        // The Unix mode belongs in the upper 16 bits of the external attributes: a regular file
        // with 0600 is 0x8180, stored as 0x81800000.
        auto entry = static_cast<zip_uint64_t>(index);
        // Owner-only (0600), not the usual 0644: every entry holds a private key or credentials, and
        // an unzip keeps the mode.
        if (zipLibrary().zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFREG | 0600) << 16) != 0
            || zipLibrary().zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0)
            abandon();
    }
    // This is where the texts are read, compressed and written. A failed zip_close leaves the
    // archive open, so abandon can still discard it; after a successful one the archive pointer is
    // gone and must not be used.
    if (zipLibrary().zip_close(archive) != 0)
        abandon();
    cv::Bytes bytes;
    try {
        bytes = readSource(buffer);
    } catch (...) {
        zipLibrary().zip_source_free(buffer);
        throw;
    }
    zipLibrary().zip_source_free(buffer);
    return bytes;
}

// Works by code point, so a multi-byte character becomes one underscore: "..Büro 1" gives
// "..B_ro_1", then "B_ro_1". Dots are removed last but one, because a leading dot would hide the
// file. What remains is ASCII, so cutting at 64 bytes can't split a character. A name of dots
// alone is erased whole and becomes "tunnel".
std::string sanitizeExportFileName(std::string_view name)
{
    std::string text = cv::sanitizeUtf8(cv::trimmedAscii(name));
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = std::min(sequenceLength(lead), text.size() - i);
        out += length == 1 && allowedInFileName(lead) ? static_cast<char>(lead) : '_';
        i += length;
    }
    out.erase(0, out.find_first_not_of('.'));
    if (out.size() > kMaxExportStem)
        out.resize(kMaxExportStem);
    return out.empty() ? std::string("tunnel") : out;
}

std::string exportResultMessage(int exported, int leftOut)
{
    std::string text = "Exported " + std::to_string(exported) + " profiles";
    if (leftOut == 0)
        return text + ".";
    return text + "; " + std::to_string(leftOut) + " without a connection were left out.";
}

cv::Task<std::optional<std::string>> exportAllProfiles()
{
    auto state = globalInstanceOrNull<ProfilesState>();
    std::vector<Profile> profiles = state ? state->profiles : std::vector<Profile> {};
    cv::Task<CollectedExports> collecting = collectExports(std::move(profiles));
    CollectedExports collected = co_await collecting;
    // Checked before the dialog, so the user isn't asked for a place to put an empty archive.
    if (collected.exported == 0)
        throw cv::FormatError(std::string(kNothingToExport));

    bool saved = false;
    bool unsupported = false;
    try {
        cv::Task<bool> saving = saveBytesWithDialog(std::string(kExportArchiveName), std::move(collected.archive), "zip", "Zip");
        saved = co_await saving;
    } catch (const cv::UnsupportedError&) {
        unsupported = true;
    }
    if (unsupported)
        throw cv::FormatError(std::string(kSavingUnavailable));
    if (!saved)
        co_return std::nullopt;
    co_return exportResultMessage(collected.exported, collected.leftOut);
}

cv::Task<void> exportProfileAction(Profile profile)
{
    cv::Task<std::optional<ConfigurationExport>> exporting = exportProfileConfig(profile);
    std::optional<ConfigurationExport> exported = co_await exporting;
    if (!exported)
        throw cv::FormatError(std::string(kNothingToExport));

    // The stem's limit applies before the extension is added, so the suggested name can be longer
    // than 64 characters.
    std::string suggestedName = sanitizeExportFileName(profile.name()) + "." + exported->extension;
    std::string label = exported->extension == "conf" ? "WireGuard" : "OpenVPN";
    // The flag carries the outcome out of the handler, since C++ does not allow co_await inside a
    // catch block.
    bool unsupported = false;
    try {
        // The text is copied into bytes, not moved, because the sharing below still needs it when
        // there is no dialog.
        cv::Task<bool> saving = saveBytesWithDialog(std::move(suggestedName), utf8Bytes(exported->text), exported->extension, label);
        co_await saving;
    } catch (const cv::UnsupportedError&) {
        unsupported = true;
    }
    if (unsupported) {
        cv::Task<void> sharing = cv::CVShare::text(exported->text);
        co_await sharing;
    }
}

// Only the dialog call sits inside the try. A StateError from writing the file therefore reaches
// the caller as it is and isn't mistaken for a missing dialog, which would make
// exportProfileAction share the text instead.
cv::Task<bool> saveBytesWithDialog(std::string suggestedName, cv::Bytes bytes, std::string extension, std::string label)
{
    std::optional<std::string> path;
    bool unsupported = false;
    try {
        cv::Task<std::optional<std::string>> asking = showSaveDialog({ SaveFilter { label, { extension } } }, suggestedName);
        path = co_await asking;
    } catch (const cv::UnsupportedError&) {
        unsupported = true;
    } catch (const cv::StateError&) {
        unsupported = true;
    }
    if (unsupported)
        throw cv::UnsupportedError("No save dialog on this target");
    // An empty path counts as cancelled, like no path at all.
    if (!path || path->empty())
        co_return false;
    cv::Task<void> writing = writeFileOwnerOnly(*path, std::move(bytes));
    co_await writing;
    co_return true;
}

cv::Task<std::optional<std::string>> showSaveDialog(std::vector<SaveFilter> filters, std::string suggestedName)
{
    cv::Value filterList = cv::Value::array();
    for (const auto& filter : filters)
        filterList.push_back(cv::Value { { "label", filter.label }, { "extensions", filter.extensions } });
    cv::Task<cv::Value> asking = cv::callNativeBinding<cv::Value>(kSaveDialogBinding,
        cv::Value { { "suggestedName", std::move(suggestedName) }, { "filters", std::move(filterList) } });
    cv::Value answer = co_await asking;
    // An answer of another shape is treated as no choice, so the caller sees a cancelled dialog
    // rather than an error.
    if (!answer.is_object())
        co_return std::nullopt;
    auto path = answer.find("path");
    if (path == answer.end() || !path->is_string())
        co_return std::nullopt;
    co_return path->get<std::string>();
}

// Not a coroutine itself: it hands back the worker's task. The closure owns the path and the
// bytes, so they outlive this call while the worker writes.
cv::Task<void> writeFileOwnerOnly(std::string path, cv::Bytes bytes)
{
    return cv::runOnWorker([path = std::move(path), bytes = std::move(bytes)] {
        cv::writeFileAtomically(path, std::string(bytes.begin(), bytes.end()), 0600);
    });
}

} // namespace kestrine
