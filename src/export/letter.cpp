/*
 * Builds the journal lines that report a letter's outcome, and accepts attachments only for
 * existing regular files; every line goes out through the letter's OnLog.
 */
#include "export/letter.hpp"

#include <sys/stat.h>

#include "base/printable.hpp"

namespace zun::exporting {

std::string pad_left(const std::string& value, std::size_t width) {
  // Pads only and never cuts: pad_left("ab", 4) gives "  ab", and pad_left("abc", 2) gives "abc".
  return value.size() >= width ? value : std::string(width - value.size(), ' ') + value;
}

void TLetter::AddAttachment(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    Attachments.push_back(path);
  } else {
    report(OnLog, "File " + printable(path) + " does not exist");
  }
}

// With width 1, only an empty ErrorText changes, and it becomes one blank.
void TLetter::ErrorMessage() const { report(OnLog, "Error: " + pad_left(ErrorText, 1)); }

void TLetter::SuccessMessage() const { report(OnLog, "The message has been sent to \"" + Recipient + "\"."); }

void TLetterPackage::ErrorMessage() const {
  report(OnLog, "Error: " + pad_left(ErrorText, 1) + ". Not sent the package: " + pad_left(PackageName, 2) +
                    " to the address " + pad_left(Recipient, 3));
}

void TLetterPackage::SuccessMessage() const {
  report(OnLog, pad_left(PackageName, 1) + " package has been successfully sent to the address " +
                    pad_left(Recipient, 2));
}

}  // namespace zun::exporting
