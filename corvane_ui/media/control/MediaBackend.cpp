/*
 * Supplies the defaults of the player interface, a placeholder whose operations fail with a stored
 * message, and the slot holding the registered player factory. Registration, lookup and the
 * presence test share that one slot.
 */
#include "corvane_ui/media/control/MediaBackend.h"

namespace cv {

CVMediaBackend::~CVMediaBackend() = default;

void CVMediaBackend::open(const CVMediaTarget&, const CVMediaBackendConfig&) { }

std::shared_ptr<CVMediaFrames> CVMediaBackend::frames() const { return nullptr; }

CVUnboundMediaBackend::CVUnboundMediaBackend(std::string message) : m_message(std::move(message)) { }

namespace {

// The co_return makes this a coroutine, so the error travels in the returned task and is raised
// where the task is awaited, not at the call.
Task<void> failWith(std::string message) { throw StateError(std::move(message)); co_return; }

CVMediaPlayerFactory& playerSlot()
{
    // Built at first use, so a registration made during static initialisation finds a constructed
    // slot.
    static CVMediaPlayerFactory slot;
    return slot;
}

} // namespace

Task<void> CVUnboundMediaBackend::fail() const { return failWith(m_message); }
Task<void> CVUnboundMediaBackend::play() { return fail(); }
Task<void> CVUnboundMediaBackend::pause() { return fail(); }
Task<void> CVUnboundMediaBackend::seek(Duration, std::int64_t) { return fail(); }
Task<void> CVUnboundMediaBackend::setVolume(double) { return fail(); }

void CVMediaBackends::registerPlayer(CVMediaPlayerFactory factory) { playerSlot() = std::move(factory); }

std::shared_ptr<CVMediaBackend> CVMediaBackends::playerFor(const CVMediaTarget& target)
{
    auto& slot = playerSlot();
    if (!slot)
        return nullptr;
    return slot(target, CVMediaKind::video);
}

bool CVMediaBackends::hasPlayer() { return static_cast<bool>(playerSlot()); }

} // namespace cv
