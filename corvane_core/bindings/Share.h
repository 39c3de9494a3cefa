#pragma once
// The framework's share call. No Linux code registers "share.text", so there it fails with the
// registry's not-registered error and the callers fall back.

#include "corvane_core/support/Task.h"

#include <string>

namespace cv {

struct CVShare {
    // "share.text" with {"text": text}; an answer other than true is "Native share binding rejected the request.".
    static Task<void> text(std::string text);
};

} // namespace cv
