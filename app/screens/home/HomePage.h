#pragma once
// The main window's page ("/"): the title bar with the search, Remote PCs, the toolbar menu and,
// in wide windows, settings and the list/grid toggle; below it the loading ring, the empty state, or
// the profiles as a list or a grid under the optional pinned header of the tunnel's profile.

#include "app/model/AppEnums.h"
#include "app/model/Profile.h"

#include "corvane_ui/kit/core/View.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

// Wide from 700 logical pixels.
inline constexpr double kWideLayoutWidth = 700;
bool isWideLayout(double width);

// Connects the first profile of the filtered list through the tunnel queue (an alert titled with its
// name on failure); nothing when the list is empty or that profile's tunnel is active.
void connectFirstSearchResult(cv::ui::ViewContext& context);

// A draft of a new profile named uniqueProfileName of "My profile", then its editor.
void createNewProfile(cv::ui::ViewContext& context);

class HomePage final : public cv::ui::StatelessView {
public:
    HomePage();
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

// The search row: a search icon and the field (placeholder "Search name or server" when wide, else
// "Search"; at most 220 or 140 wide). Enter runs connectFirstSearchResult.
class ProfileSearchField final : public cv::ui::StatelessView {
public:
    ProfileSearchField(std::string query, bool wide);
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    std::string m_query;
    bool m_wide;
};

// Two icon segments, "List" and "Grid"; choosing one writes the layout preference.
class LayoutToggle final : public cv::ui::StatelessView {
public:
    explicit LayoutToggle(ProfilesLayout layout);
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;

private:
    ProfilesLayout m_layout;
};

// The add button and its menu: a new profile, the three imports, and, with profiles, the export.
class HomeToolbarMenu final : public cv::ui::StatefulView {
public:
    explicit HomeToolbarMenu(bool hasProfiles);
    bool hasProfiles() const { return m_hasProfiles; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    bool m_hasProfiles;
};

// The card of the tunnel's profile, or the "none" texts when the tunnel names no stored profile.
class PinnedProfileHeader final : public cv::ui::StatelessView {
public:
    PinnedProfileHeader();
    cv::ui::ViewRef build(cv::ui::ViewContext& context) const override;
};

// The header (when given) and the section "My profiles" of one row per profile. The rows are a
// windowed list (corvane_ui/kit/gtk/WindowedList.h, key "home/rows"): only the rows near the
// viewport are built, each as high as the first, in a list as high as all of them.
class ProfileListLayout final : public cv::ui::StatefulView {
public:
    ProfileListLayout(cv::ui::ViewRef header, std::vector<Profile> profiles);
    const cv::ui::ViewRef& header() const { return m_header; }
    const std::vector<Profile>& profiles() const { return m_profiles; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    cv::ui::ViewRef m_header;
    std::vector<Profile> m_profiles;
};

// The header (when given) and the tiles, as many columns as tiles of at most 312 fit; the rows of
// tiles are a windowed list like the list's rows (key "home/tiles").
class ProfileGridLayout final : public cv::ui::StatefulView {
public:
    ProfileGridLayout(cv::ui::ViewRef header, std::vector<Profile> profiles);
    const cv::ui::ViewRef& header() const { return m_header; }
    const std::vector<Profile>& profiles() const { return m_profiles; }
    std::unique_ptr<cv::ui::ViewStateBase> createState() const override;

private:
    cv::ui::ViewRef m_header;
    std::vector<Profile> m_profiles;
};

// The view keys of a keyed list of profiles: the id, and for a repeated id the id with "#" and the
// position, so two documents with one id are two rows.
std::vector<std::string> profileListKeys(const std::vector<Profile>& profiles);

// Columns and tile width of the grid for a width: columns = width / 312 rounded up (at least 1),
// width = (extent - 12 × (columns - 1)) / columns.
struct ProfileTileMetrics {
    int columns = 1;
    double tileWidth = 0;
    double tileHeight = 0;
};
ProfileTileMetrics profileTileMetrics(double extent);

} // namespace kestrine
