/*
 * Turns the capability records into JSON values and reads the process environment into a map. Each
 * record builds an object with a fixed set of keys, writing enum values by their table names and
 * absent texts as null, so a reader can tell "not found" from a missing key. The video capture
 * record nests the JSON of its cameras.
 */
#include "corvane_ui/media/capture/CaptureTypes.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace cv {

namespace {

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

} // namespace

Value CVCameraInfo::toJson() const
{
    Value out = Value::object();
    out["number"] = number;
    out["name"] = optionalText(name);
    out["devicePath"] = devicePath;
    return out;
}

CVEnvironmentMap processEnvironment()
{
    CVEnvironmentMap out;
    // The array ends with a null pointer, and environ itself can be null once the environment was
    // cleared.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        // Splits at the first equals sign, so "A=b=c" gives "A" and "b=c". An entry without one is
        // dropped, and emplace keeps the first of duplicate names.
        auto equals = text.find('=');
        if (equals != std::string::npos)
            out.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return out;
}

const CVVideoCaptureSupport CVVideoCaptureSupport::empty {};
const CVVideoRecordingSupport CVVideoRecordingSupport::empty {};
const CVAudioRecordingSupport CVAudioRecordingSupport::empty {};

Value CVVideoCaptureSupport::toJson() const
{
    Value out = Value::object();
    out["recording"] = recording;
    Value lenses = Value::array();
    // The set iterates in enum order, so "external" comes before "screen".
    for (auto lens : sources)
        lenses.push_back(std::string(kCameraLensNames.name(lens)));
    out["sources"] = lenses;
    Value list = Value::array();
    for (auto& camera : cameras)
        list.push_back(camera.toJson());
    out["cameras"] = list;
    out["screenSource"] = optionalText(screenSource);
    out["frames"] = frames;
    out["framesTee"] = framesTee;
    out["stills"] = stills;
    Value levels = Value::array();
    for (auto quality : qualities)
        levels.push_back(std::string(kVideoQualityNames.name(quality)));
    out["qualities"] = levels;
    return out;
}

Value CVVideoRecordingSupport::toJson() const
{
    Value out = Value::object();
    out["encodeFromFrames"] = encodeFromFrames;
    out["rtmp"] = rtmp;
    out["rtmpAudioEncoder"] = optionalText(rtmpAudioEncoder);
    out["soundEncoder"] = optionalText(soundEncoder);
    out["audioSource"] = optionalText(audioSource);
    return out;
}

Value CVAudioRecordingSupport::toJson() const
{
    Value out = Value::object();
    out["hasSource"] = hasSource;
    Value list = Value::array();
    for (auto format : formats)
        list.push_back(std::string(kAudioFormatNames.name(format)));
    out["formats"] = list;
    return out;
}

} // namespace cv
