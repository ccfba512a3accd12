/*
 * Reduces timings to medians, describes the machine, and gathers target verdicts as finished text
 * that is printed later; `judged` must be set before the first add, which fixes each line's
 * wording.
 */
#include "report.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace bench {

double median(std::vector<double> v) {
  // Without this, an empty vector would take the even branch below and index v[-1].
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  // For 1, 3, 4, 10, m is 2 and the result is (3 + 4) / 2 = 3.5.
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int core_count() {
  cpu_set_t set;
  // Counts the CPUs this process may run on, which pinning can make fewer than those online.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown processor";
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
  return text;
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

void verdicts::add(const std::string& what, double value, const char* relation, double bound,
                   bool holds) {
  // Counted in a smoke run too, but print() then leaves the total out.
  if (!holds) ++missed;
  char text[96];
  std::snprintf(text, sizeof text, "%7.2f %-2s %-6.2f %s", value, relation, bound,
                judged ? (holds ? "holds" : "MISSED") : "(smoke run: not judged)");
  lines.emplace_back(what, text);
}

void verdicts::print() const {
  std::size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.first.size());
  for (const auto& l : lines)
    std::printf("  %-*s %s\n", static_cast<int>(width), l.first.c_str(), l.second.c_str());
  if (judged)
    std::printf("%s\n", missed == 0 ? "all targets hold"
                                    : (std::to_string(missed) + " target(s) missed").c_str());
}

}  // namespace bench
