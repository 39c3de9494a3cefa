/*
 * Answers small questions about the media types: which states count as active, how a target
 * prints, when two targets match.
 */
#include "corvane_ui/media/control/MediaTypes.h"

namespace cv {

bool isActivePlaybackState(CVPlaybackState state)
{
    return state == CVPlaybackState::playing || state == CVPlaybackState::buffering
        || state == CVPlaybackState::stalled;
}

std::string CVMediaTarget::toString() const
{
    // Caption tracks are printed as a count, so targets that differ only in their tracks can print
    // alike.
    return RecordPrinter("CVMediaTarget")
        .field("source", kImageSourceNames.print(source))
        .field("reference", reference)
        .field("kind", kMediaKindNames.print(kind))
        .field("captionTracks", static_cast<int>(captionTracks.size()))
        .str();
}

bool mediaTargetEquals(const CVMediaTarget& a, const CVMediaTarget& b)
{
    return a.source == b.source && a.reference == b.reference && a.kind == b.kind && a.captionTracks == b.captionTracks;
}

} // namespace cv
