/*
 * Gives the network and the on-demand record their text forms, and reads and replaces the app-wide
 * record through the global registry.
 */
#include "app/model/OnDemandState.h"

#include "corvane_core/support/TextForms.h"

namespace kestrine {

std::string CurrentNetwork::text() const
{
    std::string out = enumName(kind);
    if (ssid)
        out += "(" + *ssid + ")";
    return out;
}

std::string OnDemandState::text() const
{
    cv::RecordPrinter printer("OnDemandState");
    printer.field("armedProfileId", armedProfileId);
    printer.field("network", network ? network->text() : std::string("null"));
    printer.field("decision", decision ? enumText(*decision) : std::string("null"));
    return printer.str();
}

// Answers a copy, so changing the result has no effect on the registered record until it is passed
// to publishOnDemandState.
OnDemandState onDemandState()
{
    auto state = globalInstanceOrNull<OnDemandState>();
    return state ? *state : OnDemandState {};
}

std::shared_ptr<const OnDemandState> publishOnDemandState(OnDemandState state)
{
    return globalInstanceOf<OnDemandState>(std::move(state));
}

} // namespace kestrine
