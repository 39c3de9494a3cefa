#pragma once
// The credits document ("assets/credits/credits.json"): the libraries the client links with their
// licences, further notices and the translators; read strictly, sorted for the credits page. The
// downloaded licence texts are kept for the process.

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrine {

inline constexpr const char* kCreditsAsset = "assets/credits/credits.json";

struct CreditLicense {
    std::string name;
    std::string licenseName;
    std::string licenseURL;
    bool operator==(const CreditLicense&) const = default;
};

struct CreditNotice {
    std::string name;
    std::string message;
    bool operator==(const CreditNotice&) const = default;
};

struct Credits {
    std::vector<CreditLicense> licenses;
    std::vector<CreditNotice> notices;
    // Language code → translator names, in the document's order.
    std::vector<std::pair<std::string, std::vector<std::string>>> translations;
    bool empty() const { return licenses.empty() && notices.empty() && translations.empty(); }
    bool operator==(const Credits&) const = default;
};

// Strict: a listed field of the wrong type anywhere is a cv::FormatError naming it; absent or null
// collections are empty.
Credits creditsFromJson(const cv::Value& document);
// The asset's text, decoded and read with creditsFromJson (at most 1 MiB is read).
Credits readCreditsAsset();
// readCreditsAsset; a failure is the app-log warning "Unable to load credits: …" and empty credits.
Credits loadCredits();

// By the lower-cased name, compared by character codes.
std::vector<CreditLicense> sortedLicenses(const std::vector<CreditLicense>& licenses);
std::vector<CreditNotice> sortedNotices(const std::vector<CreditNotice>& notices);
// The translation codes by their display names.
std::vector<std::string> sortedLanguageCodes(const Credits& credits);
// The native name of the code's part before "-" (exact letter case), else the code unchanged.
std::string languageDisplayName(const std::string& code);

// Licence entry name → downloaded text; never cleared.
std::map<std::string, std::string>& licenseTextCache();
using CreditsFetchText = std::function<cv::Task<std::string>(std::string url)>;
// Downloads the licence text and keeps it; a failed download answers the error's text and keeps
// nothing, so the next opening tries again.
cv::Task<std::string> fetchLicenseText(CreditLicense license, CreditsFetchText fetchText);

} // namespace kestrine
