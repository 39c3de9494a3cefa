/*
 * Turns a record into a JSON map or a readable log line, and supplies the microsecond clock that
 * breadcrumbs use too. Both forms write the fields as stored and redact nothing, so redaction has
 * to happen before the record is built.
 */
#include "corvane_core/logging/LogRecord.h"

#include <algorithm>
#include <cctype>

namespace cv {

SystemTime logClockNow()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

Value CVLogRecord::toJson() const
{
    Value out = Value::object();
    out["time"] = formatUtcTime(time);
    out["level"] = std::string(logLevelName(level));
    out["message"] = message;
    // An absent optional field leaves no key. A tag that is present but empty is still written
    // here, while formatLogLine skips it.
    if (tag)
        out["tag"] = *tag;
    if (code)
        out["code"] = *code;
    if (context.is_object() && !context.empty())
        out["context"] = context;
    if (error)
        out["error"] = *error;
    if (stack)
        out["stack"] = *stack;
    return out;
}

namespace {

// Texts that would blur the key=value pairs need quotes: an empty one, or one with whitespace, an
// equals sign or a quote.
bool needsQuoting(const std::string& text)
{
    if (text.empty())
        return true;
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == '=' || c == '"' || std::isspace(static_cast<unsigned char>(c));
    });
}

std::string contextValueText(const Value& value)
{
    if (value.is_object() || value.is_array())
        return dumpValue(value);
    std::string text = value.is_string() ? value.get<std::string>() : dumpValue(value);
    // Dumping the text as a JSON string adds the quotes and escapes: a b becomes "a b", while ab
    // stays bare.
    return needsQuoting(text) ? dumpValue(Value(text)) : text;
}

std::string trimTrailingWhitespace(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

} // namespace

std::string formatLogLine(const CVLogRecord& record)
{
    std::string level(logLevelName(record.level));
    std::transform(level.begin(), level.end(), level.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string out = level + " ";
    if (record.tag && !record.tag->empty())
        out += *record.tag + ": ";
    out += record.message;
    if (record.context.is_object()) {
        for (auto it = record.context.begin(); it != record.context.end(); ++it)
            out += " " + it.key() + "=" + contextValueText(it.value());
    }
    if (record.error)
        out += "\n" + *record.error;
    if (record.stack && !record.stack->empty())
        out += "\n" + trimTrailingWhitespace(*record.stack);
    return out;
}

} // namespace cv
