/*
 * Holds plain data that passes from the probes to their callers: CVCaptureDevices is the input,
 * and the three support records are the output. A default-constructed record means that nothing is
 * supported, and the probes fill in what they find. Defaulted equality compares whole records, so
 * a result can be checked against the shared empty constant.
 */
#pragma once
// What the capture probes answer: camera and screen sources, the capability records and their JSON forms.

#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cv {

// The enumerator order is also the order of the sources in the JSON, since they are kept in a
// std::set.
enum class CVCameraLens { external, screen };
// The table size must match the enum, so a new enumerator needs a new entry and a larger count.
inline constexpr EnumTable<CVCameraLens, 2> kCameraLensNames { "CVCameraLens",
    { { { CVCameraLens::external, "external" }, { CVCameraLens::screen, "screen" } } } };

enum class CVVideoQuality { sd480, hd720, hd1080 };
inline constexpr EnumTable<CVVideoQuality, 3> kVideoQualityNames { "CVVideoQuality",
    { { { CVVideoQuality::sd480, "sd480" }, { CVVideoQuality::hd720, "hd720" }, { CVVideoQuality::hd1080, "hd1080" } } } };

enum class CVAudioFormat { aac, opus, wav };
inline constexpr EnumTable<CVAudioFormat, 3> kAudioFormatNames { "CVAudioFormat",
    { { { CVAudioFormat::aac, "aac" }, { CVAudioFormat::opus, "opus" }, { CVAudioFormat::wav, "wav" } } } };

// One camera: N of its videoN entry, the trimmed "name" file when there is one, "/dev/videoN".
struct CVCameraInfo {
    int number = 0;
    std::optional<std::string> name;
    std::string devicePath;
    bool operator==(const CVCameraInfo&) const = default;
    Value toJson() const;
};

using CVEnvironmentMap = std::map<std::string, std::string>;
// The process's environment as a map.
CVEnvironmentMap processEnvironment();

inline constexpr const char* kVideo4LinuxDirectory = "/sys/class/video4linux";

// The probe input; a default one describes the real machine, and each field can be replaced on its
// own.
struct CVCaptureDevices {
    // An explicit camera list counts even when empty.
    std::optional<std::vector<CVCameraInfo>> cameras;
    std::optional<std::string> screenSource;
    std::string video4linuxDirectory = kVideo4LinuxDirectory;
    // Read anew whenever a CVCaptureDevices is built without its own environment, so later changes
    // to the process environment do not reach it.
    CVEnvironmentMap environment = processEnvironment();
};

struct CVVideoCaptureSupport {
    bool recording = false;
    // Can lack external although cameras are listed, when v4l2src is missing.
    std::set<CVCameraLens> sources;
    std::vector<CVCameraInfo> cameras;
    std::optional<std::string> screenSource;
    bool frames = false;
    // Implies frames: it adds the tee element to what frames already needs.
    bool framesTee = false;
    bool stills = false;
    // Empty unless recording is true.
    std::vector<CVVideoQuality> qualities;

    static const CVVideoCaptureSupport empty;
    bool operator==(const CVVideoCaptureSupport&) const = default;
    Value toJson() const;
};

struct CVVideoRecordingSupport {
    bool encodeFromFrames = false;
    bool rtmp = false;
    // Set only together with rtmp, and then equal to soundEncoder.
    std::optional<std::string> rtmpAudioEncoder;
    std::optional<std::string> soundEncoder;
    // Left empty without a sound encoder, even if a source would start.
    std::optional<std::string> audioSource;

    static const CVVideoRecordingSupport empty;
    bool operator==(const CVVideoRecordingSupport&) const = default;
    Value toJson() const;
};

struct CVAudioRecordingSupport {
    bool hasSource = false;
    // In the order of the kAudioFormatNames table, holding only formats whose whole element chain
    // exists.
    std::vector<CVAudioFormat> formats;

    static const CVAudioRecordingSupport empty;
    bool operator==(const CVAudioRecordingSupport&) const = default;
    Value toJson() const;
};

} // namespace cv
