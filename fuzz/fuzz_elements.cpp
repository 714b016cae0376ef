// Fuzzes the element-set reader, and the model on whatever sets it accepts: every set or
// note is accounted for by the text's lines, and propagation never misbehaves.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/orbit/elements.h"
#include "core/orbit/sgp4.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Line feeds plus one, so "a\nb" has 2 lines and a trailing line feed counts the empty line
  // after it.
  int lines = 1;
  for (const char c : text) lines += c == '\n';
  // Parses once with checksum checking on and once with it off, so sets that a checksum would stop
  // still reach the checks below.
  for (const bool check : {true, false}) {
    const bt::orbit::ElementFile file = bt::orbit::ParseElementSets(text, {.checkChecksums = check});
    for (const std::string& note : file.notes) {
      ref::Require(note.rfind("line ", 0) == 0, "a note starts with its line number");
      const int line = std::atoi(note.c_str() + 5);
      ref::Require(line >= 1 && line <= lines, "a note's line is in the text");
    }
    for (const bt::orbit::ElementSet& set : file.sets) {
      ref::Require(set.firstLine >= 1 && set.firstLine <= lines, "a set's line is in the text");
      ref::Require(set.norad >= 0 && set.eccentricity >= 0.0 && set.eccentricity < 1.0, "fields in range");
      ref::Require(std::isfinite(set.epochJdWhole) && set.epochJdFraction >= 0.0 && set.epochJdFraction < 1.0,
                   "the epoch reads");
      const bt::orbit::Sgp4Model model(set);
      // The states are discarded: propagating at the epoch, a day before and a week after (in
      // SGP4's minutes) only has to finish without a crash.
      for (const double t : {0.0, -1440.0, 10080.0}) {
        const bt::orbit::StateVector a = model.Propagate(t);
        const bt::orbit::StateVector b = model.PropagateFast(t);
        (void)a;
        (void)b;
      }
    }
  }
  return 0;
}
