#pragma once
// The build settings of the about pages: the product web site, the forum, the support address and
// the author's credit (CMake cache values; neutral ".example" defaults).

#include <string>
#include <string_view>

namespace kestrine {

// The version every page shows: one build constant.
inline constexpr const char* kAppVersion = CV_VERSION;
inline constexpr const char* kAppName = "Corvane VPN";
inline constexpr const char* kProductWord = "Kestrine";

struct AboutBuildSettings {
    std::string siteUrl;
    std::string forumUrl;
    std::string supportAddress;
    std::string authorCredit;
};
const AboutBuildSettings& aboutBuildSettings();

// The product site's address of a path ("/kestrine/faq").
std::string siteAddress(std::string_view path);

} // namespace kestrine
