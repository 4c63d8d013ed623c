// Display form of text that comes from outside (file and entry names, peers' messages) for the
// journal and error messages: control characters never reach a log raw. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zun {

// `text` with every C0 control character and DEL written as "\xNN", every C1 control character
// and bidirectional formatting character (U+202E and its kin) as "\uNNNN", every byte that is
// not part of well-formed UTF-8 as "\xNN", and a backslash doubled so the form stays
// unambiguous. Other text passes unchanged.
std::string printable(std::string_view text);

// The display form of at most the first `max_bytes` bytes of `text` (cut at the start of a
// UTF-8 sequence), with "..." appended when something was cut: for values that may be long.
std::string printable(std::string_view text, std::size_t max_bytes);

}  // namespace zun
