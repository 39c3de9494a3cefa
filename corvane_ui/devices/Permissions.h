#pragma once
// The permission queries "permissions.isGranted" and "permissions.request". True means that nothing
// on this system gates the capability for this program, not that a user agreed to anything; neither
// method asks anyone or changes anything.

#include "corvane_core/support/Value.h"

#include <functional>
#include <string>

namespace cv {

class CVSystemInfo;

// The ten permission names the methods know, lower-case.
bool isKnownPermissionName(const std::string& lowerCaseName);

// Whether the permission (any case) is free here: notifications, clipboard, storage, files,
// allfiles, photos and media always; camera with a readable and writable video node; microphone
// when the media probes found an audio source that starts; screen in an X11 session with a display.
bool permissionGranted(const std::string& name, CVSystemInfo& info);

// The rule of both permission methods: the "permission" argument (its text form) against the
// installed provider. The binding table's permissions hook calls it.
bool devicePermissionHandler(const Value& argument);

// The microphone answer comes from the media layer's audio-source probe; false until it is set.
void setMicrophonePermissionHook(std::function<bool()> hook);
void resetPermissionsForTesting();

} // namespace cv
