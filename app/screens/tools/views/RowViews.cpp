// "rows": the status line of a profile row in each tunnel state (inactive, activating, active with
// traffic and a duration, deactivating, a failure), then a small grid of tiles with one active.

#include "GalleryRegistry.h"

#include "app/screens/controls/SwitchView.h"
#include "app/screens/home/ProfileRows.h"
#include "app/screens/home/TunnelStatusLine.h"

#include "app/model/ProfilesState.h"
#include "app/tunnel/TunnelController.h"

#include "corvane_ui/kit/core/Theme.h"
#include "corvane_ui/kit/gtk/Box.h"
#include "corvane_ui/kit/gtk/Text.h"

namespace kestrine::gallery {

namespace {

using namespace cv::ui;
using namespace std::chrono_literals;

// Builds the profile from a value holding the fields set here, with no modules and no active ones.
// The id is what ties it to a tunnel state, so two canned profiles must not share one.
Profile cannedProfile(const char* id, const char* name)
{
    return Profile(cv::Value { { "version", 1 }, { "id", id }, { "name", name }, { "modules", cv::Value::array() },
        { "activeModulesIds", cv::Value::array() } });
}

// Pairs a profile with a tunnel state of its own, so several rows can show different states side
// by side although one tunnel state is published for the app.
struct CannedRow {
    Profile profile;
    TunnelState state;
};

// A row as ProfileRow draws it, over a canned tunnel record of its own.
class CannedStatusRow final : public StatelessView {
public:
    explicit CannedStatusRow(CannedRow row) : m_row(std::move(row)) { }
    // Everything drawn comes from m_row, apart from the theme and the current time. The published
    // tunnel state is not read here.
    ViewRef build(ViewContext& context) const override
    {
        const ThemeData& theme = themeOf(context);
        const std::string id = m_row.profile.id();
        // Connecting already counts as on, so a row that is still activating has its switch on.
        // Disconnecting and disconnected leave it off.
        bool on = statusFor(m_row.state, id) == TunnelStatus::connected || statusFor(m_row.state, id) == TunnelStatus::connecting;
        // The name stands above the status text. The text and its colour are worked out from the
        // same state and id, so they cannot describe different tunnels.
        auto summary = makeView<CVBox>(CVBox::Fields {
            .children = {
                makeView<CVText>(m_row.profile.name(), CVBoxStyle({ .color = theme.colorScheme.onSurface, .fontSize = 16, .fontWeight = 600 })),
                makeView<CVText>(tunnelStatusText(m_row.state, id, statusLineNow()), CVBoxStyle({ .color = tunnelStatusColor(context, m_row.state, id) })),
            },
            .crossAlign = CVCrossAlign::start,
            .spacing = 2,
        });
        // The flexible summary takes the free width and leaves the switch at the end of the row.
        // The switch's callback is empty, so toggling it changes no tunnel.
        return makeView<CVBox>(CVBox::Fields {
            .children = { makeView<CVFlexible>(summary), makeView<SwitchView>(SwitchProps { .on = on, .onChanged = [](bool) { }, .label = m_row.profile.name() }) },
            .style = CVBoxStyle({ .padding = EdgeInsets { 16, 10, 12, 10 }, .backgroundColor = theme.colorScheme.surface }),
            .layout = CVBoxLayout::row,
            .crossAlign = CVCrossAlign::center,
        });
    }

private:
    CannedRow m_row;
};

// Copies the profile's id into the state, which marks the state as belonging to that profile. The
// defaults suit a row with no traffic, no failure and no start time; callers name only what
// differs.
TunnelState canned(const Profile& profile, TunnelStatus status, std::int64_t rx = 0, std::int64_t tx = 0,
    std::optional<std::string> error = std::nullopt, std::optional<cv::SystemTime> since = std::nullopt)
{
    TunnelState state;
    state.profileId = profile.id();
    state.status = status;
    state.received = rx;
    state.sent = tx;
    state.error = std::move(error);
    state.connectedSince = since;
    return state;
}

ViewRef rowsView()
{
    Profile home = cannedProfile("2B0F7D0C-8F3C-4C1A-9E61-1A2B3C4D5E01", "Home");
    Profile office = cannedProfile("2B0F7D0C-8F3C-4C1A-9E61-1A2B3C4D5E02", "Office");
    Profile berlin = cannedProfile("2B0F7D0C-8F3C-4C1A-9E61-1A2B3C4D5E03", "Berlin");
    Profile travel = cannedProfile("2B0F7D0C-8F3C-4C1A-9E61-1A2B3C4D5E04", "Travel");
    Profile lab = cannedProfile("2B0F7D0C-8F3C-4C1A-9E61-1A2B3C4D5E05", "Lab");
    // The tiles of the grid receive only a Profile, so their tunnel status has to come from
    // published state. Both records are published before any view is made.
    publishProfilesState(ProfilesState { { home, office, berlin, travel, lab }, true, "" });
    // The start time lies 3725 seconds back: 3600 + 120 + 5, a duration of 1 hour, 2 minutes and 5
    // seconds. The Berlin row below repeats the same figures, so row and tile agree.
    publishTunnelState(canned(berlin, TunnelStatus::connected, 1'536'000, 320'000, std::nullopt, std::chrono::system_clock::now() - 3725s));

    // One row for each state, in the order idle, connecting, connected, disconnecting, failed. The
    // failure is a disconnected state that carries an error text, not a status of its own.
    std::vector<ViewRef> rows = {
        makeView<CannedStatusRow>(CannedRow { home, TunnelState {} }),
        makeView<CannedStatusRow>(CannedRow { office, canned(office, TunnelStatus::connecting) }),
        makeView<CannedStatusRow>(CannedRow { berlin, canned(berlin, TunnelStatus::connected, 1'536'000, 320'000, std::nullopt,
                                                      std::chrono::system_clock::now() - 3725s) }),
        makeView<CannedStatusRow>(CannedRow { travel, canned(travel, TunnelStatus::disconnecting) }),
        makeView<CannedStatusRow>(CannedRow { lab, canned(lab, TunnelStatus::disconnected, 0, 0, "Helper did not stop; privileged cleanup required") }),
    };
    // The rows paint their own background, so the spacing of 1 lets what lies behind show through
    // as a thin line between them. Clipping cuts the outer rows to the rounded corners.
    auto list = makeView<CVBox>(CVBox::Fields {
        .children = std::move(rows), .style = CVBoxStyle({ .borderRadius = CornerRadii::all(10), .clip = true }), .spacing = 1 });
    // Three flexible tiles share the width. Only Berlin matches the published tunnel state, which
    // makes it the active one.
    auto grid = makeView<CVBox>(CVBox::Fields {
        .children = { makeView<CVFlexible>(makeView<ProfileListItem>(home)), makeView<CVFlexible>(makeView<ProfileListItem>(berlin)),
            makeView<CVFlexible>(makeView<ProfileListItem>(travel)) },
        .layout = CVBoxLayout::row,
        .spacing = 12,
    });
    return makeView<CVBox>(CVBox::Fields { .children = { list, grid }, .style = CVBoxStyle({ .padding = EdgeInsets::all(16) }), .spacing = 24 });
}

const GalleryRegistration rows("rows", rowsView);

} // namespace

} // namespace kestrine::gallery
