/*
 * Formats the tunnel record as text for reading, with the status in its enum form and a missing
 * connection time written as "null".
 */
#include "app/model/TunnelState.h"

namespace kestrine {

std::string TunnelState::text() const
{
    cv::RecordPrinter printer("TunnelState");
    printer.field("profileId", profileId)
        .field("status", enumText(status))
        .field("received", received)
        .field("sent", sent)
        .field("error", error)
        .field("connectedSince", connectedSince ? cv::formatUtcTime(*connectedSince) : std::string("null"));
    return printer.str();
}

} // namespace kestrine
