#include "publisher/service/metric_families.h"

namespace morvesk::service {

prometheus::MetricFamily OneSampleFamily(std::string name, std::string help,
                                         prometheus::MetricType type, double value,
                                         MetricLabels labels) {
  prometheus::ClientMetric sample;
  sample.label = std::move(labels);
  if (type == prometheus::MetricType::Counter) {
    sample.counter.value = value;
  } else {
    sample.gauge.value = value;
  }
  return prometheus::MetricFamily{std::move(name), std::move(help), type, {std::move(sample)}};
}

}  // namespace morvesk::service
