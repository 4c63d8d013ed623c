// Fresh GUIDs for package ids, from the system's random source. Thread-safe.
#pragma once

#include <string>

namespace zun::crypto {

// A random (version 4) GUID in registry form: "{8-4-4-4-12}", upper-case hex, 38 characters.
// Throws zun::Error when the random source fails.
std::string NewGuid();

// True for text of that form (hex digits of either case).
bool IsRegistryGuid(const std::string& text);

}  // namespace zun::crypto
