// A new, empty host folder for a test's drive.
#pragma once

#include <cstdlib>
#include <string>

// "/tmp/NAME-" and six characters mkdtemp picks (its template ends in six X's); empty when no
// folder can be made.
inline std::string MakeTempFolder(const char* name) {
  std::string pattern = "/tmp/";
  pattern.append(name).append("-").append(6, 'X');
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}
