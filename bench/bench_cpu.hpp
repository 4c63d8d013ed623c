// The CPU split of a benchmark run, printed beside its figures: user and system time of this
// process and of the reference tools it ran (psql, gzip), the machine's cores and its load.
// A missed target on a machine that was busy with other work then shows as such.
#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace zun::bench {

inline double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

inline void print_cpu_split() {
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::string load = "?";
  if (std::ifstream in("/proc/loadavg"); in) in >> load;
  std::printf("figure: cpu_user %.2f s (this process; the database server is not counted)\n", seconds_of(self.ru_utime));
  std::printf("figure: cpu_system %.2f s (this process)\n", seconds_of(self.ru_stime));
  std::printf("figure: cpu_reference_tools %.2f s (user %.2f s, system %.2f s)\n",
              seconds_of(children.ru_utime) + seconds_of(children.ru_stime), seconds_of(children.ru_utime),
              seconds_of(children.ru_stime));
  std::printf("figure: cores %u\n", std::thread::hardware_concurrency());
  std::printf("figure: load_average %s (1 minute, at the end)\n", load.c_str());
  std::fflush(stdout);
}

}  // namespace zun::bench
