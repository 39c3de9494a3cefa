#pragma once
// The file-storage settings "corvane.fileStorage": the kinds of device files the app asks for. The
// map is compiled in (empty for this application); problems are collected, never thrown.

#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace cv {

enum class CVDeviceFileAccess { photos, media, documents, allFiles };

inline constexpr EnumTable<CVDeviceFileAccess, 4> kDeviceFileAccessNames { "CVDeviceFileAccess",
    { { { CVDeviceFileAccess::photos, "photos" }, { CVDeviceFileAccess::media, "media" },
        { CVDeviceFileAccess::documents, "documents" }, { CVDeviceFileAccess::allFiles, "allFiles" } } } };

struct CVFileStorageSettings {
    // In order of first mention, each once.
    std::vector<CVDeviceFileAccess> access;
    std::optional<std::string> reason;
    bool shareAppFiles = false;
    std::vector<std::string> problems;

    // Problems are not compared.
    bool operator==(const CVFileStorageSettings& other) const
    {
        return access == other.access && reason == other.reason && shareAppFiles == other.shareAppFiles;
    }
};

CVFileStorageSettings parseFileStorageSettings(const Value& map);

} // namespace cv
