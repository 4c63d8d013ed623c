// The command line the database benchmarks share: positional arguments of their own, and
// --backend libpq|odbc|both, which says through which session backend the figures are taken.
#pragma once

#include <string>
#include <vector>

namespace zun::bench {

struct BenchArgs {
  std::vector<std::string> positional;
  std::string backend = "both";
  bool backend_known() const { return backend == "both" || backend == "libpq" || backend == "odbc"; }
};

inline BenchArgs parse_bench_args(int argc, char** argv) {
  BenchArgs args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--backend" && i + 1 < argc) {
      args.backend = argv[++i];
    } else {
      args.positional.push_back(arg);
    }
  }
  return args;
}

}  // namespace zun::bench
