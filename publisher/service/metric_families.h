// Metric families made on the spot, for figures read at scrape time rather
// than kept in a registry (the process's, the known builds', the generation).
#pragma once

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/metric_type.h>

#include <string>
#include <utility>
#include <vector>

namespace morvesk::service {

using MetricLabels = std::vector<prometheus::ClientMetric::Label>;

// A family of one sample of value, of type gauge or counter.
prometheus::MetricFamily OneSampleFamily(std::string name, std::string help,
                                         prometheus::MetricType type, double value,
                                         MetricLabels labels = {});

}  // namespace morvesk::service
