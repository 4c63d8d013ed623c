// UnicodeToWebText: the text form in which Unicode fields are bound to the web side's
// procedures. Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zun::records {

// Builds the web text of a UTF-8 string character by character: U+0000-U+00BF, the Cyrillic
// block U+0400-U+04FF and U+00C0-U+00FF (except 26 accented Latin letters that the web side
// keeps escaped) stay as they are; every other character becomes "\u" and four upper-case hex
// digits of its UTF-16 code unit(s) (U+00E9 -> "\u00E9"). Bytes that are not UTF-8 are taken
// as U+FFFD so that the result is always valid text.
std::string UnicodeToWebText(std::string_view text);

}  // namespace zun::records
