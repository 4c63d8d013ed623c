// Display form of text that comes from outside (file and entry names, peers' messages, values of
// documents) for the journal and error messages: control characters never reach a log raw, and
// an excerpt of a long value cannot flood a line. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zun {

// `text` with every C0 control character, DEL and C1 control character (U+0080..U+009F in
// UTF-8) written as "\xNN" or "\u00NN", and a backslash doubled so the form stays unambiguous.
// Other bytes, valid UTF-8 or not, pass unchanged. With `max_bytes`, only that many bytes of
// `text` are shown, followed by "..."; a cut never splits a UTF-8 sequence.
std::string printable(std::string_view text, std::size_t max_bytes = std::string_view::npos);

}  // namespace zun
