// Base exception of the exchange system: every error travels as one of these, carrying the
// message text that ends up in the journal after "Error: ". Subclasses exist only where a
// caller reacts differently. Thread-safe (immutable).
#pragma once

#include <stdexcept>
#include <string>

namespace zun {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A stop request ended a wait or a connection attempt: the worker unwinds to its loop and ends
// without reporting a failure.
class EStopService : public Error {
 public:
  EStopService() : Error("Service is stopped") {}
};

}  // namespace zun
