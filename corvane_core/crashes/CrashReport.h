#pragma once
// The crash report, its JSON record (the bytes written to "<id>.crash" and uploaded) and the
// strict reader of that record.

#include "corvane_core/logging/BreadcrumbRing.h"
#include "corvane_core/support/Scheduler.h"
#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

enum class CVCrashKind { fatal, nonFatal, hang };

inline constexpr EnumTable<CVCrashKind, 3> kCrashKindNames { "CVCrashKind",
    { { { CVCrashKind::fatal, "fatal" }, { CVCrashKind::nonFatal, "nonFatal" }, { CVCrashKind::hang, "hang" } } } };

// The consent category under which a report may carry a user id. The name is trimmed and never empty.
class CVConsentCategory {
public:
    // ArgumentError for a name that is empty after trimming.
    explicit CVConsentCategory(std::string_view name);
    const std::string& name() const { return m_name; }
    // "CVConsentCategory(<name>)"
    std::string text() const;
    bool operator==(const CVConsentCategory&) const = default;

private:
    std::string m_name;
};

struct CrashFrame {
    std::string function;
    std::optional<std::string> uri;
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> column;

    // "function", then "uri", "line", "column" when present.
    Value toJson() const;
    bool operator==(const CrashFrame&) const = default;
};

// The environment of a report. This program fills release, install id, platform and locale.
struct CrashContext {
    std::string release {};
    std::optional<std::string> patch {};
    std::optional<std::string> protocolVersion {};
    std::optional<std::string> platform {};
    std::optional<std::string> deviceClass {};
    std::optional<std::string> locale {};
    std::string installId {};
    std::optional<std::string> cohort {};
    std::optional<std::string> userId {};
    std::optional<std::string> role {};

    // "release", "installId", then the others in declaration order when present.
    Value toJson() const;
    bool operator==(const CrashContext&) const = default;
};

struct CrashReport {
    std::string id;
    CVCrashKind kind = CVCrashKind::fatal;
    std::string errorType;
    std::string message;
    std::vector<CrashFrame> frames;
    // 16 lower-case hexadecimal characters.
    std::string fingerprint;
    CrashContext context;
    SystemTime occurredAt;
    std::optional<Duration> sessionLength;
    // A map, possibly empty.
    Value flags = Value::object();
    // Oldest first.
    std::vector<Breadcrumb> breadcrumbs;
    std::optional<bool> symbolicated;

    // The record: "v" 1, then the keys in their fixed order; "sessionLengthMs" (whole milliseconds,
    // fractions dropped), "flags" (when not empty) and "symbolicated" only when present.
    Value toJson() const;
    // toJson() as compact JSON text.
    std::string toJsonText() const;

    // The strict reader. "v" other than 1: FormatError "crash record format <v>" ("null" when
    // missing); any other mismatch: FormatError "not a whole crash record: <cause>".
    static CrashReport fromJson(const Value& record);
};

// "time", "category", "message", and "data" when not empty.
Value breadcrumbToJson(const Breadcrumb& breadcrumb);

// The largest record file readCrashFile reads.
inline constexpr std::size_t kMaxCrashRecordBytes = 4 * 1024 * 1024;

// None for text that is not JSON, JSON that is not a map and records fromJson refuses.
std::optional<CrashReport> decodeCrashRecord(std::string_view text);
// None when the file cannot be read (or is larger than kMaxCrashRecordBytes) or does not decode.
std::optional<CrashReport> readCrashFile(const std::string& path);

} // namespace cv
