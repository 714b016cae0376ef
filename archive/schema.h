// The archive's schema as versioned steps, and the statements every writer needs.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace bt::archive_schema {

// Step i brings version i to i + 1, in one transaction. A step once released never
// changes; a new one is added at the end.
struct Step {
  std::initializer_list<const char*> statements;
};
extern const Step kSteps[];
extern const std::size_t kStepCount;

// The staging table of one connection: the receptions of beacons the archive held
// already are copied here, added to receptions where missing, and gone at commit.
extern const char* const kStaging;

}  // namespace bt::archive_schema
