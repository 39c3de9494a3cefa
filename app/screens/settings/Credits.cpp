/*
 * Reads the credits document, checks it and prepares it for display. loadCredits is the tolerant
 * entry: it calls readCreditsAsset, which maps the file and passes the parsed value to
 * creditsFromJson, and it turns an exception from either into a log warning and empty credits. The
 * sorting functions work on copies and leave the loaded order alone. Licence texts are separate:
 * fetchLicenseText downloads one and stores it in the cache that licenseTextCache shares.
 */
#include "app/screens/settings/Credits.h"

#include "app/screens/controls/ErrorAlertText.h"
#include "app/screens/routes/Assets.h"

#include "app/model/AppLog.h"

#include "corvane_core/support/Errors.h"

#include <glib.h>

#include <algorithm>

namespace kestrine {

namespace {

// 1 << 20 is 1048576 bytes; a document of exactly this size is still accepted.
constexpr gsize kCreditsMaxBytes = 1 << 20;

std::string requiredText(const cv::Value& object, const char* key, const std::string& where)
{
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_string())
        throw cv::FormatError("credits: " + where + "." + key + " must be a text");
    return object.at(key).get<std::string>();
}

// A missing key and a null both give nullptr, which the caller treats as an empty part. The
// pointer leads into the document, so it is valid only while that lives, and the document must
// already be known to be an object.
const cv::Value* listed(const cv::Value& document, const char* key)
{
    if (!document.contains(key) || document.at(key).is_null())
        return nullptr;
    return &document.at(key);
}

std::string lowered(const std::string& text)
{
    std::string out = text;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

} // namespace

// Strict as a whole: one wrong entry throws and no partial credits are returned. The three parts
// are each optional, and unknown keys are ignored.
Credits creditsFromJson(const cv::Value& document)
{
    if (!document.is_object())
        throw cv::FormatError("credits: the document must be an object");
    Credits credits;
    if (const cv::Value* licenses = listed(document, "licenses")) {
        if (!licenses->is_array())
            throw cv::FormatError("credits: licenses must be a list");
        for (std::size_t i = 0; i < licenses->size(); ++i) {
            const cv::Value& item = licenses->at(i);
            std::string where = "licenses[" + std::to_string(i) + "]";
            if (!item.is_object())
                throw cv::FormatError("credits: " + where + " must be an object");
            // Braces evaluate from left to right, so with several bad fields the error names the
            // first of them.
            credits.licenses.push_back({ requiredText(item, "name", where), requiredText(item, "licenseName", where), requiredText(item, "licenseURL", where) });
        }
    }
    if (const cv::Value* notices = listed(document, "notices")) {
        if (!notices->is_array())
            throw cv::FormatError("credits: notices must be a list");
        for (std::size_t i = 0; i < notices->size(); ++i) {
            const cv::Value& item = notices->at(i);
            std::string where = "notices[" + std::to_string(i) + "]";
            if (!item.is_object())
                throw cv::FormatError("credits: " + where + " must be an object");
            credits.notices.push_back({ requiredText(item, "name", where), requiredText(item, "message", where) });
        }
    }
    if (const cv::Value* translations = listed(document, "translations")) {
        if (!translations->is_object())
            throw cv::FormatError("credits: translations must be an object");
        for (const auto& [code, names] : translations->items()) {
            if (!names.is_array())
                throw cv::FormatError("credits: translations." + code + " must be a list");
            std::vector<std::string> people;
            // A name that is not a text does not refuse the document; its dumped value is shown
            // instead.
            for (const auto& name : names)
                people.push_back(name.is_string() ? name.get<std::string>() : cv::dumpValue(name));
            credits.translations.emplace_back(code, std::move(people));
        }
    }
    return credits;
}

Credits readCreditsAsset()
{
    std::string path = assetPath(kCreditsAsset);
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    GMappedFile* file = g_mapped_file_new(path.c_str(), FALSE, &error);
    if (!file) {
        // The message is copied before g_clear_error frees it.
        std::string message = error ? error->message : path;
        g_clear_error(&error);
        throw cv::FormatError("credits: " + message);
    }
    length = g_mapped_file_get_length(file);
    if (length > kCreditsMaxBytes) {
        // The mapping has no owner object, so each way out after a successful open must release
        // it, this throw included.
        g_mapped_file_unref(file);
        throw cv::FormatError("credits: the document is larger than 1 MiB");
    }
    contents = g_mapped_file_get_contents(file);
    // GLib gives a null pointer for the contents of an empty file, hence the "" with length 0. The
    // copy must be made before the unref, since the pointer leads into the mapping.
    std::string text(contents ? contents : "", length);
    g_mapped_file_unref(file);
    return creditsFromJson(cv::parseValue(text));
}

Credits loadCredits()
{
    try {
        return readCreditsAsset();
    } catch (const std::exception& error) {
        logWarning("Unable to load credits: " + errorAlertText(error));
        return {};
    }
}

// Ignores case for ASCII letters, so "apache" comes before "Zlib"; names that differ only in case
// keep their document order because the sort is stable.
std::vector<CreditLicense> sortedLicenses(const std::vector<CreditLicense>& licenses)
{
    auto sorted = licenses;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CreditLicense& a, const CreditLicense& b) { return lowered(a.name) < lowered(b.name); });
    return sorted;
}

std::vector<CreditNotice> sortedNotices(const std::vector<CreditNotice>& notices)
{
    auto sorted = notices;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CreditNotice& a, const CreditNotice& b) { return lowered(a.name) < lowered(b.name); });
    return sorted;
}

// Sorted by display name and not by code, compared byte by byte: "de", "el", "en" become "de",
// "en", "el", since the Greek name's bytes come after the Latin letters.
std::vector<std::string> sortedLanguageCodes(const Credits& credits)
{
    std::vector<std::string> codes;
    for (const auto& [code, names] : credits.translations)
        codes.push_back(code);
    std::stable_sort(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) { return languageDisplayName(a) < languageDisplayName(b); });
    return codes;
}

std::string languageDisplayName(const std::string& code)
{
    static const std::map<std::string, std::string> names {
        { "de", "Deutsch" }, { "el", "Ελληνικά" }, { "en", "English" }, { "es", "Español" }, { "fr", "Français" }, { "it", "Italiano" },
        { "nl", "Nederlands" }, { "pl", "Polski" }, { "pt", "Português" }, { "ru", "Русский" }, { "sv", "Svenska" }, { "uk", "Українська" },
        { "zh", "中文" },
    };
    // Only the part before the first hyphen is looked up: "pt-BR" becomes "pt" and gives
    // "Português". Without a hyphen find returns npos and the whole code is used. An unknown code
    // is returned in full, region included.
    std::string prefix = code.substr(0, code.find('-'));
    auto found = names.find(prefix);
    return found == names.end() ? code : found->second;
}

// Keyed by licence name and returned by reference, so LicensePage::build and fetchLicenseText work
// on the same map.
std::map<std::string, std::string>& licenseTextCache()
{
    static std::map<std::string, std::string> cache;
    return cache;
}

cv::Task<std::string> fetchLicenseText(CreditLicense license, CreditsFetchText fetchText)
{
    std::string text;
    try {
        cv::Task<std::string> download = fetchText(license.licenseURL);
        text = co_await download;
    } catch (const std::exception& error) {
        // The error's text stands in for the licence text but skips the cache, so opening the page
        // afresh can try the download again.
        co_return errorAlertText(error);
    }
    licenseTextCache()[license.name] = text;
    co_return text;
}

} // namespace kestrine
