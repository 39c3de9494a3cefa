/*
 * Keeps counters in maps by metric name and then by a text form of their labels. Registering and
 * looking up go through the same label key, so equal label sets reach the same series. Nothing
 * here locks, so callers must stay on one thread.
 */
#include "corvane_core/logging/Metrics.h"

#include "corvane_core/support/Errors.h"

namespace cv {

CVMetrics& CVMetrics::instance()
{
    static CVMetrics metrics;
    return metrics;
}

std::string CVMetrics::labelKey(const MetricLabels& labels)
{
    std::string key;
    // The map is sorted, so b=2 and a=1 give "a=1,b=2" whatever order they were added in.
    for (const auto& [name, value] : labels) {
        if (!key.empty())
            key += ",";
        key += name + "=" + value;
    }
    return key;
}

CVMetricCounter& CVMetrics::counter(const std::string& name, const std::string& help, const MetricLabels& labels)
{
    std::string kind(kMetricKindNames.name(CVMetricKind::counter));
    // Checked before anything is written, so a clash of kinds leaves the registry unchanged.
    if (auto known = m_kinds.find(name); known != m_kinds.end() && known->second != kind)
        throw StateError("Metric \"" + name + "\" is already registered as a " + known->second + " and cannot also be a "
            + kind + ".");
    m_kinds[name] = kind;
    m_help[name] = help;
    // Creates the series at 0.0 if it is new. Map nodes do not move, so the reference survives
    // later registrations, but not resetForTesting.
    return m_series[name][labelKey(labels)];
}

std::string CVMetrics::kindName(const std::string& name) const
{
    auto it = m_kinds.find(name);
    return it == m_kinds.end() ? std::string() : it->second;
}

std::string CVMetrics::help(const std::string& name) const
{
    auto it = m_help.find(name);
    return it == m_help.end() ? std::string() : it->second;
}

double CVMetrics::seriesValue(const std::string& name, const MetricLabels& labels) const
{
    // Uses find because operator[] would create the metric just by asking.
    auto metric = m_series.find(name);
    if (metric == m_series.end())
        return 0.0;
    auto series = metric->second.find(labelKey(labels));
    return series == metric->second.end() ? 0.0 : series->second.value();
}

void CVMetrics::registerKindForTesting(const std::string& name, const std::string& kindName) { m_kinds[name] = kindName; }

void CVMetrics::resetForTesting()
{
    m_kinds.clear();
    m_help.clear();
    m_series.clear();
}

CVMetricCounter& registerLogsTotalMetric(const MetricLabels& labels)
{
    return CVMetrics::instance().counter(std::string(kLogsTotalMetric),
        "Log records emitted, by level, counted before the level filter.", labels);
}

} // namespace cv
