/*
 * Writes crash reports as JSON records and reads them back strictly. The toJson methods leave
 * absent optional values out, and the reader takes a missing key and a null alike for them. The
 * small reading helpers throw a TypeError that names the place of the mismatch, fromJson wraps it
 * into a FormatError, and decodeCrashRecord and readCrashFile turn that into an empty result.
 * Writer and reader must agree on keys and on which of them are required, so a change to one side
 * needs the same change on the other.
 */
#include "corvane_core/crashes/CrashReport.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/Files.h"
#include "corvane_core/transport/BackendApi.h"
#include "corvane_core/support/TextTrim.h"

namespace cv {

namespace {

// Names a place for error messages: "frames[2]" and "line" give "frames[2].line", and a key at the
// top level stands alone.
std::string path(std::string_view where, std::string_view key)
{
    return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

// The reader's mismatches are type errors; fromJson wraps them into its format error.
[[noreturn]] void typeMismatch(const std::string& name, std::string_view expected, const Value& value)
{
    throw TypeError(name + " must be " + std::string(expected) + ", not " + valueTypeName(value));
}

// Only a missing key fails here. A null counts as present and is refused by the caller's type
// check instead. The result refers into the map, which has to outlive it.
const Value& required(const Value& map, std::string_view where, std::string_view key)
{
    const Value* value = findMember(map, key);
    if (!value)
        throw TypeError(path(where, key) + " is missing");
    return *value;
}

std::string requiredText(const Value& map, std::string_view where, std::string_view key)
{
    const Value& value = required(map, where, key);
    if (!value.is_string())
        typeMismatch(path(where, key), "a text", value);
    return value.get<std::string>();
}

// A value of another type is an error, not an absent one, so a damaged record is refused rather
// than read with gaps.
std::optional<std::string> optionalText(const Value& map, std::string_view where, std::string_view key)
{
    const Value* value = findMember(map, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        typeMismatch(path(where, key), "a text", *value);
    return value->get<std::string>();
}

// The test is on the JSON number's type, not its value: 12 passes, while 12.0 is a floating-point
// number and is refused.
std::optional<std::int64_t> optionalWhole(const Value& map, std::string_view where, std::string_view key)
{
    const Value* value = findMember(map, key);
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_number_integer())
        typeMismatch(path(where, key), "a whole number", *value);
    return value->get<std::int64_t>();
}

const Value& requiredObject(const Value& map, std::string_view where, std::string_view key)
{
    const Value& value = required(map, where, key);
    if (!value.is_object())
        typeMismatch(path(where, key), "a map", value);
    return value;
}

const Value& requiredList(const Value& map, std::string_view where, std::string_view key)
{
    const Value& value = required(map, where, key);
    if (!value.is_array())
        typeMismatch(path(where, key), "a list", value);
    return value;
}

// The text passes the type check first, so a number in place of a time is reported as a wrong type
// and only a text that does not parse reaches the message below.
SystemTime requiredTime(const Value& map, std::string_view where, std::string_view key)
{
    std::string text = requiredText(map, where, key);
    auto time = parseUtcTime(text);
    if (!time)
        throw TypeError(path(where, key) + " is not an ISO 8601 time: " + text);
    return *time;
}

// Presence alone decides: an empty text is still written, and an absent value leaves no key rather
// than a null.
void putOptional(Value& out, std::string_view key, const std::optional<std::string>& value)
{
    if (value)
        out[std::string(key)] = *value;
}

// Only the function is required, because parseStackFrames makes frames without uri, line and
// column from lines that its pattern does not match.
CrashFrame frameFromJson(const Value& value, const std::string& where)
{
    if (!value.is_object())
        typeMismatch(where, "a map", value);
    CrashFrame frame;
    frame.function = requiredText(value, where, "function");
    frame.uri = optionalText(value, where, "uri");
    frame.line = optionalWhole(value, where, "line");
    frame.column = optionalWhole(value, where, "column");
    return frame;
}

// Makes no map check of its own: fromJson passes the result of requiredObject. The two required
// keys are the ones CrashContext::toJson writes unconditionally.
CrashContext contextFromJson(const Value& value)
{
    const std::string where = "context";
    CrashContext context;
    context.release = requiredText(value, where, "release");
    context.installId = requiredText(value, where, "installId");
    context.patch = optionalText(value, where, "patch");
    context.protocolVersion = optionalText(value, where, "protocolVersion");
    context.platform = optionalText(value, where, "platform");
    context.deviceClass = optionalText(value, where, "deviceClass");
    context.locale = optionalText(value, where, "locale");
    context.cohort = optionalText(value, where, "cohort");
    context.userId = optionalText(value, where, "userId");
    context.role = optionalText(value, where, "role");
    return context;
}

// Without "data", or with a null there, the breadcrumb keeps its default data; breadcrumbToJson
// leaves the key out for an empty map.
Breadcrumb breadcrumbFromJson(const Value& value, const std::string& where)
{
    if (!value.is_object())
        typeMismatch(where, "a map", value);
    Breadcrumb breadcrumb;
    breadcrumb.time = requiredTime(value, where, "time");
    breadcrumb.category = requiredText(value, where, "category");
    breadcrumb.message = requiredText(value, where, "message");
    if (const Value* data = findMember(value, "data"); data && !data->is_null()) {
        if (!data->is_object())
            typeMismatch(path(where, "data"), "a map", *data);
        breadcrumb.data = *data;
    }
    return breadcrumb;
}

// The version as the error message shows it: a text without quotes, "null" for a missing key, and
// JSON text for anything else, so the number 2 gives "2".
std::string versionText(const Value* version)
{
    if (!version)
        return "null";
    if (version->is_string())
        return version->get<std::string>();
    return dumpValue(*version);
}

} // namespace

// The name is trimmed before the test, so blanks alone are refused too, and the exception keeps an
// object without a name from coming into being. The error quotes the name as it was given, which
// makes such blanks visible.
CVConsentCategory::CVConsentCategory(std::string_view name) : m_name(trimmedAscii(name))
{
    if (m_name.empty())
        throw ArgumentError("a consent category needs a name", "name", "\"" + std::string(name) + "\"");
}

std::string CVConsentCategory::text() const { return "CVConsentCategory(" + m_name + ")"; }

Value CrashFrame::toJson() const
{
    Value out = Value::object();
    out["function"] = function;
    putOptional(out, "uri", uri);
    if (line)
        out["line"] = *line;
    if (column)
        out["column"] = *column;
    return out;
}

Value CrashContext::toJson() const
{
    Value out = Value::object();
    out["release"] = release;
    out["installId"] = installId;
    putOptional(out, "patch", patch);
    putOptional(out, "protocolVersion", protocolVersion);
    putOptional(out, "platform", platform);
    putOptional(out, "deviceClass", deviceClass);
    putOptional(out, "locale", locale);
    putOptional(out, "cohort", cohort);
    putOptional(out, "userId", userId);
    putOptional(out, "role", role);
    return out;
}

Value breadcrumbToJson(const Breadcrumb& breadcrumb)
{
    Value out = Value::object();
    out["time"] = formatUtcTime(breadcrumb.time);
    out["category"] = breadcrumb.category;
    out["message"] = breadcrumb.message;
    if (breadcrumb.data.is_object() && !breadcrumb.data.empty())
        out["data"] = breadcrumb.data;
    return out;
}

Value CrashReport::toJson() const
{
    Value out = Value::object();
    // fromJson accepts this number only; a new record format has to change both places.
    out["v"] = 1;
    out["id"] = id;
    out["kind"] = std::string(kCrashKindNames.name(kind));
    out["errorType"] = errorType;
    out["message"] = message;
    // The frames, like the breadcrumbs below, are written even when the list is empty, because the
    // reader refuses a record without them.
    Value frameList = Value::array();
    for (const auto& frame : frames)
        frameList.push_back(frame.toJson());
    out["frames"] = std::move(frameList);
    out["fingerprint"] = fingerprint;
    out["context"] = context.toJson();
    out["occurredAt"] = formatUtcTime(occurredAt);
    // The cast cuts towards zero, so 1999.7 ms becomes 1999 and a report read back can carry a
    // slightly shorter session than the one written.
    if (sessionLength)
        out["sessionLengthMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(*sessionLength).count();
    if (flags.is_object() && !flags.empty())
        out["flags"] = flags;
    Value crumbs = Value::array();
    for (const auto& breadcrumb : breadcrumbs)
        crumbs.push_back(breadcrumbToJson(breadcrumb));
    out["breadcrumbs"] = std::move(crumbs);
    if (symbolicated)
        out["symbolicated"] = *symbolicated;
    return out;
}

std::string CrashReport::toJsonText() const { return dumpValue(toJson()); }

CrashReport CrashReport::fromJson(const Value& record)
{
    // A record that is not a map is treated like one without a version, and findMember is not
    // asked about it.
    const Value* version = record.is_object() ? findMember(record, "v") : nullptr;
    // Stands outside the try block so that a foreign version keeps its own message. The comparison
    // is by numeric value: 1.0 passes, while the text "1" and true do not.
    if (!version || !version->is_number() || *version != 1)
        throw FormatError("crash record format " + versionText(version));
    try {
        CrashReport report;
        report.id = requiredText(record, "", "id");
        std::string kind = requiredText(record, "", "kind");
        auto parsedKind = kCrashKindNames.parse(kind);
        if (!parsedKind)
            throw TypeError("kind is not a crash kind: " + kind);
        report.kind = *parsedKind;
        report.errorType = requiredText(record, "", "errorType");
        report.message = requiredText(record, "", "message");
        report.fingerprint = requiredText(record, "", "fingerprint");
        report.occurredAt = requiredTime(record, "", "occurredAt");
        const Value& frames = requiredList(record, "", "frames");
        // The index goes into the name, so a bad third frame is reported under "frames[2]".
        for (std::size_t i = 0; i < frames.size(); ++i)
            report.frames.push_back(frameFromJson(frames[i], "frames[" + std::to_string(i) + "]"));
        report.context = contextFromJson(requiredObject(record, "", "context"));
        if (auto milliseconds = optionalWhole(record, "", "sessionLengthMs"))
            report.sessionLength = std::chrono::milliseconds(*milliseconds);
        if (const Value* flags = findMember(record, "flags"); flags && !flags->is_null()) {
            if (!flags->is_object())
                typeMismatch("flags", "a map", *flags);
            report.flags = *flags;
        }
        const Value& breadcrumbs = requiredList(record, "", "breadcrumbs");
        for (std::size_t i = 0; i < breadcrumbs.size(); ++i)
            report.breadcrumbs.push_back(breadcrumbFromJson(breadcrumbs[i], "breadcrumbs[" + std::to_string(i) + "]"));
        if (const Value* symbolicated = findMember(record, "symbolicated"); symbolicated && !symbolicated->is_null()) {
            if (!symbolicated->is_boolean())
                typeMismatch("symbolicated", "true or false", *symbolicated);
            report.symbolicated = symbolicated->get<bool>();
        }
        // The report is handed out only after each part has been read; a mismatch on the way
        // discards what was filled in so far.
        return report;
    } catch (const std::exception& e) {
        throw FormatError("not a whole crash record: " + errorText(e));
    }
}

// Only FormatError is turned into an empty result here; an exception of another type passes on to
// the caller.
std::optional<CrashReport> decodeCrashRecord(std::string_view text)
{
    Value value;
    try {
        value = decodeJsonBody(text);
    } catch (const FormatError&) {
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    try {
        return CrashReport::fromJson(value);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

// An unreadable file, one over the size limit and a damaged record all give the same empty result,
// so the caller cannot tell them apart.
std::optional<CrashReport> readCrashFile(const std::string& path)
{
    std::optional<std::string> text;
    try {
        text = readFileCapped(path, kMaxCrashRecordBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!text)
        return std::nullopt;
    return decodeCrashRecord(*text);
}

} // namespace cv
