// ByteSink: where a writer can send a copy of the bytes it produces, as they are produced, and
// take some of them back. Used by the one thread that writes; implementations say whether
// they may be shared.
#pragma once

#include <cstdint>
#include <string_view>

namespace zun {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends `data` after what the sink holds. Throws zun::Error when it cannot be taken.
  virtual void append(std::string_view data) = 0;
  // Drops everything after the first `size` bytes. A sink that cannot take back every byte
  // cuts further back: it returns how many bytes it now holds (at most `size`), and the caller
  // appends the bytes from there up to `size` again.
  virtual std::uint64_t truncate(std::uint64_t size) = 0;
};

}  // namespace zun
