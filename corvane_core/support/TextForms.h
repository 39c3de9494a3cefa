#pragma once
// Text forms: enumeration tables, the record printer and UTC time texts.

#include "corvane_core/support/Errors.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv {

template<typename E, std::size_t N>
struct EnumTable;

// A predicate bound to one text: true for a value of the table whose name is exactly that text (case
// and white space count). It never fails; the settings readers pick log levels, build modes and sinks
// by name with it.
template<typename E, std::size_t N>
auto enumNameIs(const EnumTable<E, N>& table, std::string text)
{
    return [&table, text = std::move(text)](E value) { return table.index(value) >= 0 && table.name(value) == text; };
}

// One table of an enumeration's value names, in order: printing ("Name.value"), JSON (the name)
// and exact-name parsing (enumNameIs) all use it.
template<typename E, std::size_t N>
struct EnumTable {
    std::string_view typeName;
    std::array<std::pair<E, std::string_view>, N> entries;

    std::string_view name(E value) const
    {
        for (auto& [v, n] : entries)
            if (v == value)
                return n;
        return "unknown";
    }
    std::string print(E value) const { return std::string(typeName) + "." + std::string(name(value)); }
    std::optional<E> parse(std::string_view text) const
    {
        auto named = enumNameIs(*this, std::string(text));
        for (auto& [v, n] : entries)
            if (named(v))
                return v;
        return std::nullopt;
    }
    E parseOr(std::string_view text, E fallback) const { return parse(text).value_or(fallback); }
    std::vector<E> values() const
    {
        std::vector<E> out;
        for (auto& [v, _] : entries)
            out.push_back(v);
        return out;
    }
    int index(E value) const
    {
        for (std::size_t i = 0; i < N; ++i)
            if (entries[i].first == value)
                return static_cast<int>(i);
        return -1;
    }
};

// Builds "Name(field: value, …)".
class RecordPrinter {
public:
    explicit RecordPrinter(std::string_view name) : m_out(name) { m_out += "("; }
    template<typename V>
    RecordPrinter& field(std::string_view name, const V& value)
    {
        separate(name);
        m_out += toText(value);
        return *this;
    }
    std::string str() const { return m_out + ")"; }

    static std::string toText(const std::string& v) { return v; }
    static std::string toText(std::string_view v) { return std::string(v); }
    static std::string toText(const char* v) { return v; }
    static std::string toText(bool v) { return v ? "true" : "false"; }
    template<typename V>
        requires std::is_arithmetic_v<V>
    static std::string toText(V v)
    {
        return std::to_string(v);
    }
    template<typename V>
    static std::string toText(const std::optional<V>& v)
    {
        return v ? toText(*v) : "null";
    }

private:
    void separate(std::string_view name)
    {
        if (!m_first)
            m_out += ", ";
        m_first = false;
        m_out += name;
        m_out += ": ";
    }
    std::string m_out;
    bool m_first = true;
};

using SystemTime = std::chrono::system_clock::time_point;

// ISO 8601 in UTC with milliseconds, microseconds only when they are non-zero, and "Z":
// "2026-01-02T03:04:05.678Z", "2026-01-02T03:04:05.678901Z".
std::string formatUtcTime(SystemTime time);
// The same form in local time without a zone: "2026-01-02T04:04:05.678" (app and tunnel logs).
std::string formatLocalTime(SystemTime time);
// Parses the texts formatUtcTime writes (and "+00:00"/offset forms); none when malformed.
std::optional<SystemTime> parseUtcTime(std::string_view text);
// ISO 8601 as the account records and device files read it: "YYYY-MM-DD" (midnight), optionally
// followed by "T" or " " and "HH:MM", ":SS", a fraction, and "Z" or an offset "±HH:MM"/"±HHMM". A
// text without a zone is local time. Strict: fixed digit counts, no blanks or signs, the day checked
// against the month, offsets below 24 hours; anything else is none.
std::optional<SystemTime> parseIsoTime(std::string_view text);
// Unix seconds plus microseconds as a SystemTime; none outside what it holds (nanoseconds in 64 bits:
// 1677-09-21T00:12:43.145225Z to 2262-04-11T23:47:16.854775Z), so the parsers refuse such years.
std::optional<SystemTime> systemTimeFromUnix(long long seconds, long long micros);

} // namespace cv
