// Display form of text that comes from outside (file and entry names, peers' messages) for the
// journal and error messages: control characters never reach a log raw. Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zun {

// `text` with every C0 control character, DEL and C1 control character (U+0080..U+009F in
// UTF-8) written as "\xNN" or "\u00NN", and a backslash doubled so the form stays unambiguous.
// Other bytes, valid UTF-8 or not, pass unchanged.
std::string printable(std::string_view text);

}  // namespace zun
