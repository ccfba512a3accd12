// What both benchmark drivers print about the machine and their targets.
#ifndef PFH_BENCH_REPORT_H
#define PFH_BENCH_REPORT_H

#include <string>
#include <utility>
#include <vector>

namespace bench {

double median(std::vector<double> v);
int core_count();
std::string cpu_model();
std::string today();
double mib(long kib);

// The targets' lines, printed together so that their columns line up. A smoke run judges none.
struct verdicts {
  bool judged = true;
  int missed = 0;
  std::vector<std::pair<std::string, std::string>> lines;

  void add(const std::string& what, double value, const char* relation, double bound, bool holds);
  void print() const;
};

}  // namespace bench

#endif  // PFH_BENCH_REPORT_H
