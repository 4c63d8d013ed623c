// DocumentError: a package document that cannot be read as a whole (not well-formed, beyond a
// reading limit, no root element or not the package's, no valid header). Callers tell it from
// a record's own fault, which is an ordinary zun::Error. Thread-safe (immutable).
#pragma once

#include "base/error.hpp"

namespace zun::records {

class DocumentError : public zun::Error {
 public:
  using zun::Error::Error;
};

}  // namespace zun::records
