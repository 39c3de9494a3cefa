#pragma once
// The crash recorder's breadcrumbs: the newest warnings and errors before a crash.

#include "corvane_core/support/TextForms.h"
#include "corvane_core/support/Value.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace cv {

struct Breadcrumb {
    SystemTime time;
    std::string category;
    std::string message;
    // A map, possibly empty.
    Value data = Value::object();
};

class BreadcrumbRing {
public:
    explicit BreadcrumbRing(int capacity) : m_capacity(capacity) { }

    // Appends a breadcrumb (time now, data through redactMap), dropping the oldest when full.
    // A capacity of 0 or less keeps none.
    void add(std::string category, std::string message, const Value& data);

    int capacity() const { return m_capacity; }
    // Oldest first.
    std::vector<Breadcrumb> breadcrumbs() const { return { m_entries.begin(), m_entries.end() }; }
    std::size_t size() const { return m_entries.size(); }

    // A copy with "[redacted]" under every sensitive key (any depth); texts are kept as they are.
    static Value redactMap(const Value& map);
    // Null, numbers, booleans and texts stay; maps and lists are copied with redactMap's rule; bytes
    // become their text form. No depth limit.
    static Value redactValue(const Value& value);

private:
    int m_capacity;
    std::deque<Breadcrumb> m_entries;
};

// The ring of the installed crash reporter; none while crash reporting is not installed. Crash
// reporting sets it when it installs and clears it when it uninstalls.
std::shared_ptr<BreadcrumbRing> crashBreadcrumbRing();
void setCrashBreadcrumbRing(std::shared_ptr<BreadcrumbRing> ring);

} // namespace cv
