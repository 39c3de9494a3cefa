/*
 * Keeps the build-time settings in one static object; siteAddress strips all trailing slashes from
 * the base, so "/blog" joins it with exactly one.
 */
#include "app/screens/settings/BuildSettings.h"

namespace kestrine {

const AboutBuildSettings& aboutBuildSettings()
{
    static const AboutBuildSettings settings { KESTRINE_SITE_URL, KESTRINE_FORUM_URL, KESTRINE_SUPPORT_ADDRESS, KESTRINE_AUTHOR_CREDIT };
    return settings;
}

std::string siteAddress(std::string_view path)
{
    std::string base = aboutBuildSettings().siteUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + std::string(path);
}

} // namespace kestrine
