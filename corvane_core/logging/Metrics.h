#pragma once
// The process-wide metrics registry and the logs_total counter.

#include "corvane_core/support/TextForms.h"

#include <map>
#include <string>
#include <string_view>

namespace cv {

enum class CVMetricKind { counter };

inline constexpr EnumTable<CVMetricKind, 1> kMetricKindNames { "_CVMetricKind", { { { CVMetricKind::counter, "counter" } } } };

// One series: a real-number value starting at 0.0.
class CVMetricCounter {
public:
    double value() const { return m_value; }
    void increment(double by = 1.0) { m_value += by; }

private:
    double m_value = 0.0;
};

using MetricLabels = std::map<std::string, std::string>;

class CVMetrics {
public:
    // Created on first use; lives for the process.
    static CVMetrics& instance();

    // The series of a counter for the label set, registering the metric on first use. A metric
    // already registered as another kind is a StateError.
    CVMetricCounter& counter(const std::string& name, const std::string& help, const MetricLabels& labels);

    // The registered kind's name and help text; empty when not registered.
    std::string kindName(const std::string& name) const;
    std::string help(const std::string& name) const;
    // The value of a series, 0.0 when it does not exist (does not create it).
    double seriesValue(const std::string& name, const MetricLabels& labels) const;

    // "" for no labels, otherwise "key=value" sorted by key and joined with ",".
    static std::string labelKey(const MetricLabels& labels);

    // Tests: registers a metric under a kind name of its own, and clears the registry.
    void registerKindForTesting(const std::string& name, const std::string& kindName);
    void resetForTesting();

private:
    std::map<std::string, std::string> m_kinds;
    std::map<std::string, std::string> m_help;
    std::map<std::string, std::map<std::string, CVMetricCounter>> m_series;
};

inline constexpr std::string_view kLogsTotalMetric = "logs_total";

// The logs_total series of the label set (for example {"level": "warn"}).
CVMetricCounter& registerLogsTotalMetric(const MetricLabels& labels);

} // namespace cv
