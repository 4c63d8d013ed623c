// Safe excerpts of outside text for messages and journals: control characters never reach a
// terminal or a log raw, and a long value cannot flood a line. Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zun {

// `text` with control characters (below 0x20, and 0x7F) as "\xNN", cut after `max_bytes` bytes
// of it with "..." appended. Other bytes, UTF-8 included, are kept; a cut never splits a UTF-8
// sequence.
std::string printable(std::string_view text, std::size_t max_bytes = 64);

}  // namespace zun
