#pragma once
// The permission rule of "permissions.isGranted" and "permissions.request" on the Linux desktop.

#include "corvane_core/support/Value.h"

namespace cv {

// True when the argument's "permission" (its text form, case-insensitive) is one of notifications,
// storage, photos, media, allfiles, files, camera, microphone, screen and clipboard.
bool isKnownPermission(const Value& argument);

} // namespace cv
