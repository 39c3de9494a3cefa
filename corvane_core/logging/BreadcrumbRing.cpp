/*
 * Keeps a bounded queue of breadcrumbs, redacting each one's data as it goes in, and holds the
 * shared slot that publishes the current ring. Redaction walks maps and lists recursively and
 * builds copies, leaving the caller's value untouched.
 */
#include "corvane_core/logging/BreadcrumbRing.h"

#include "corvane_core/logging/LogRecord.h"
#include "corvane_core/logging/Redaction.h"

namespace cv {

void BreadcrumbRing::add(std::string category, std::string message, const Value& data)
{
    if (m_capacity <= 0)
        return;
    // Makes room before the push, so the size never passes the capacity: at 3 of 3, one entry goes
    // and the size ends at 3.
    while (m_entries.size() >= static_cast<std::size_t>(m_capacity))
        m_entries.pop_front();
    m_entries.push_back(Breadcrumb { logClockNow(), std::move(category), std::move(message), redactMap(data) });
}

Value BreadcrumbRing::redactMap(const Value& map)
{
    if (!map.is_object() || map.empty())
        return Value::object();
    return redactValue(map);
}

Value BreadcrumbRing::redactValue(const Value& value)
{
    if (value.is_object()) {
        Value out = Value::object();
        // A sensitive key has its whole value replaced, nested maps included, without descending
        // into it.
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = isSensitiveLogKey(it.key()) ? Value(std::string(kRedacted)) : redactValue(it.value());
        return out;
    }
    if (value.is_array()) {
        Value out = Value::array();
        for (const auto& item : value)
            out.push_back(redactValue(item));
        return out;
    }
    if (value.is_binary()) {
        // The bytes 1 and 2 become the text "[1, 2]".
        std::string text = "[";
        const auto& bytes = value.get_binary();
        for (std::size_t i = 0; i < bytes.size(); ++i)
            text += (i ? ", " : "") + std::to_string(bytes[i]);
        return Value(text + "]");
    }
    return value;
}

namespace {

std::shared_ptr<BreadcrumbRing>& ringSlot()
{
    static std::shared_ptr<BreadcrumbRing> ring;
    return ring;
}

} // namespace

std::shared_ptr<BreadcrumbRing> crashBreadcrumbRing() { return ringSlot(); }
void setCrashBreadcrumbRing(std::shared_ptr<BreadcrumbRing> ring) { ringSlot() = std::move(ring); }

} // namespace cv
