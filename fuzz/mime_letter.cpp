// Fuzz target: a received letter as the POP3 gateway reads it: headers, sender, attachment
// names made safe, attachment content decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/error.hpp"
#include "fuzz_support.hpp"
#include "import/letter_reader.hpp"
#include "import/pop3_gateway.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto letter = zun::importing::ReceivedLetter::parse(std::string(zun::fuzzing::as_text(data, size)));
    for (std::size_t i = 0; i < letter.attachment_names.size(); ++i) {
      const std::string name = zun::importing::safe_attachment_name(letter.attachment_names[i]);
      if (name.find('/') != std::string::npos || name == "." || name == ".." || name.size() > 200) std::abort();
      try {
        (void)letter.attachment_content(i);
      } catch (const zun::Error&) {
      }
    }
  } catch (const zun::Error&) {
  }
  return 0;
}
