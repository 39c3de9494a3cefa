/*
 * Translates between the helper's text lines and typed events. An incoming line is parsed as JSON,
 * sent by its "type" to one decoder and validated there, so an event that comes out has its
 * required members in the right types; anything else is a FormatError. Outgoing configurations are
 * flattened to a single line, since the line break ends the message. Printer gives the events
 * their text form, for helperEventText and the stream operators alike. Nothing is remembered from
 * one line to the next.
 */
#include "app/tunnel/HelperEvent.h"

#include "corvane_core/support/Errors.h"
#include "corvane_core/support/TextForms.h"

#include <array>
#include <limits>
#include <ostream>

namespace kestrine {

namespace {

constexpr std::array<std::string_view, 4> kStatusNames { "disconnected", "connecting", "connected", "disconnecting" };

// Null means the member is absent; a JSON null gives a pointer to a null value instead, so
// optional members are tested for both. The pointer reaches into the object and lasts only as long
// as it does.
const cv::Value* member(const cv::Value& object, const char* name)
{
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// An integer member as a signed 64-bit value; unsigned values past its range saturate.
std::int64_t integerOf(const cv::Value& value)
{
    if (value.is_number_unsigned()) {
        auto raw = value.get<std::uint64_t>();
        // Compared as unsigned, because a larger value would turn negative in the cast:
        // 9223372036854775808 becomes 9223372036854775807.
        auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(raw > max ? max : raw);
    }
    return value.get<std::int64_t>();
}

// Accepts the null pointer of an absent member and answers false. A number written as 3.0 is not
// an integer and is refused, as is -1.
bool isCount(const cv::Value* value)
{
    if (!value || !value->is_number_integer())
        return false;
    // Unsigned is asked first: a count above the signed range, read as a signed value, would look
    // negative.
    return value->is_number_unsigned() || value->get<std::int64_t>() >= 0;
}

// Needs isCount to have passed, since a negative value would wrap to a huge count.
std::uint64_t countOf(const cv::Value& value)
{
    return value.is_number_unsigned() ? value.get<std::uint64_t>() : static_cast<std::uint64_t>(value.get<std::int64_t>());
}

HelperEvent decodeStatus(const cv::Value& object)
{
    const cv::Value* status = member(object, "status");
    if (status && status->is_string()) {
        const auto& text = status->get_ref<const std::string&>();
        // The match is exact: "Connected" falls through to the same error as a missing or
        // non-string status.
        for (auto name : kStatusNames)
            if (text == name)
                return HelperStatusEvent { text };
    }
    throw cv::FormatError("Unknown status");
}

HelperEvent decodeData(const cv::Value& object)
{
    const cv::Value* received = member(object, "received");
    const cv::Value* sent = member(object, "sent");
    // Both totals are required and may be zero; one bad count discards the whole event.
    if (!isCount(received) || !isCount(sent))
        throw cv::FormatError("Invalid count");
    return HelperDataEvent { countOf(*received), countOf(*sent) };
}

HelperEvent decodeError(const cv::Value& object)
{
    const cv::Value* code = member(object, "code");
    const cv::Value* detail = member(object, "detail");
    // An absent detail and a null one both leave the field unset; an empty string is kept as it
    // is, and a number or an object refuses the event.
    if (!code || !code->is_string() || (detail && !detail->is_null() && !detail->is_string()))
        throw cv::FormatError("Invalid error");
    HelperErrorEvent event { code->get<std::string>(), std::nullopt };
    if (detail && detail->is_string())
        event.detail = detail->get<std::string>();
    return event;
}

HelperEvent decodeLog(const cv::Value& object)
{
    const cv::Value* message = member(object, "message");
    const cv::Value* level = member(object, "level");
    if (!message || !message->is_string() || (level && !level->is_null() && !level->is_number_integer()))
        throw cv::FormatError("Invalid log");
    // A missing or null level counts as 0; negative levels pass unchanged.
    return HelperLogEvent { level && !level->is_null() ? integerOf(*level) : 0, message->get<std::string>() };
}

HelperEvent decodeReady(const cv::Value& object)
{
    const cv::Value* pid = member(object, "pid");
    // Zero and negative values are refused, since on Linux they do not denote a single process.
    if (!pid || !pid->is_number_integer() || integerOf(*pid) <= 0)
        throw cv::FormatError("Invalid PID");
    return HelperReadyEvent { integerOf(*pid) };
}

HelperEvent decodeExit(const cv::Value& object)
{
    const cv::Value* code = member(object, "code");
    // Any integer is taken, negative ones included, so the sign is left to the reader of the
    // event.
    if (!code || !code->is_number_integer())
        throw cv::FormatError("Invalid exit");
    return HelperExitEvent { integerOf(*code) };
}

HelperEvent decodeNetwork(const cv::Value& object)
{
    const cv::Value* state = member(object, "state");
    if (!state || !state->is_string() || state->get_ref<const std::string&>() != "restored")
        throw cv::FormatError("Unknown network state");
    return HelperNetworkRestoredEvent {};
}

// std::visit needs an overload for each alternative, so an event type added to HelperEvent does
// not compile until it has one here. HelperExitNotice is printed like the rest although no decoder
// makes it.
struct Printer {
    std::string operator()(const HelperStatusEvent& e) const { return cv::RecordPrinter("HelperStatusEvent").field("status", e.status).str(); }
    std::string operator()(const HelperDataEvent& e) const
    {
        return cv::RecordPrinter("HelperDataEvent").field("received", e.received).field("sent", e.sent).str();
    }
    std::string operator()(const HelperErrorEvent& e) const
    {
        return cv::RecordPrinter("HelperErrorEvent").field("code", e.code).field("detail", e.detail).str();
    }
    std::string operator()(const HelperLogEvent& e) const
    {
        return cv::RecordPrinter("HelperLogEvent").field("level", e.level).field("message", e.message).str();
    }
    std::string operator()(const HelperReadyEvent& e) const { return cv::RecordPrinter("HelperReadyEvent").field("pid", e.pid).str(); }
    std::string operator()(const HelperExitEvent& e) const { return cv::RecordPrinter("HelperExitEvent").field("code", e.code).str(); }
    std::string operator()(const HelperNetworkRestoredEvent&) const { return "HelperNetworkRestoredEvent()"; }
    std::string operator()(const HelperExitNotice& e) const
    {
        return cv::RecordPrinter("HelperExitNotice").field("code", e.code).field("needsCleanup", e.needsCleanup).field("unexpected", e.unexpected).str();
    }
};

} // namespace

HelperEvent decodeHelperEvent(std::string_view line)
{
    cv::Value value = cv::parseValue(line);
    // Tested before any member is looked up, because valid JSON such as [1] is no event.
    if (!value.is_object())
        throw cv::FormatError("Expected event object");
    const cv::Value* type = member(value, "type");
    // The view points into value, which outlives it. A missing or non-string type becomes an empty
    // kind, matches no branch and ends as "Unknown event".
    std::string_view kind = type && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : std::string_view();
    if (kind == "status")
        return decodeStatus(value);
    if (kind == "data")
        return decodeData(value);
    if (kind == "error")
        return decodeError(value);
    if (kind == "log")
        return decodeLog(value);
    if (kind == "ready")
        return decodeReady(value);
    if (kind == "exit")
        return decodeExit(value);
    if (kind == "network")
        return decodeNetwork(value);
    throw cv::FormatError("Unknown event");
}

std::string helperErrorText(const HelperErrorEvent& event)
{
    // An empty detail is treated like none, so the text does not end in a bare ": ".
    if (!event.detail || event.detail->empty())
        return event.code;
    return event.code + ": " + *event.detail;
}

std::string helperEventText(const HelperEvent& event) { return std::visit(Printer {}, event); }

// These call their Printer overload directly, so no HelperEvent has to be built around the event
// first.
std::ostream& operator<<(std::ostream& out, const HelperStatusEvent& event) { return out << Printer {}(event); }
std::ostream& operator<<(std::ostream& out, const HelperDataEvent& event) { return out << Printer {}(event); }
std::ostream& operator<<(std::ostream& out, const HelperErrorEvent& event) { return out << Printer {}(event); }
std::ostream& operator<<(std::ostream& out, const HelperLogEvent& event) { return out << Printer {}(event); }
std::ostream& operator<<(std::ostream& out, const HelperReadyEvent& event) { return out << Printer {}(event); }
std::ostream& operator<<(std::ostream& out, const HelperExitEvent& event) { return out << Printer {}(event); }
std::ostream& operator<<(std::ostream& out, const HelperNetworkRestoredEvent& event) { return out << Printer {}(event); }
std::ostream& operator<<(std::ostream& out, const HelperExitNotice& event) { return out << Printer {}(event); }

std::string configurationLine(std::string_view configuration)
{
    // A break left inside would end the helper's line early: "a\nb" becomes "a b" and then gets
    // its single closing "\n". A "\r" is left as it is.
    std::string line(configuration);
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    line += '\n';
    return line;
}

// JSON writes a line break inside a string as an escape, so the replacement does not alter the
// profile's values.
std::string encodeConfigurationLine(const cv::Value& profile) { return configurationLine(cv::dumpValue(profile)); }

std::vector<std::string> helperStartCommand(const std::string& pkexec, const std::string& helperPath)
{
    // Separate elements keep a helper path with spaces a single argument.
    return { pkexec, helperPath, "--stdin" };
}

std::vector<std::string> helperCleanupCommand(const std::string& pkexec, const std::string& helperPath)
{
    return { pkexec, helperPath, "--cleanup" };
}

} // namespace kestrine
