// Element sets: two- and three-line sets, checksums, lines that skip their set, epochs,
// and the choice of the nearest set.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/orbit/elements.h"

namespace {

using bt::orbit::ElementFile;
using bt::orbit::ElementSet;
using bt::orbit::ParseElementSets;

// Line 1 and 2 of a set with good checksums, and the same with column 69 changed.
constexpr std::string_view kOne = "1 00005U 58002B   00179.78495062  .00000023  00000-0  28098-4 0  4753";
constexpr std::string_view kTwo = "2 00005  34.2682 348.7242 1859667 331.7664  19.3264 10.82419157413667";
constexpr std::string_view kDebOne = "1 06251U 62025E   06176.82412014  .00008885  00000-0  12808-3 0  3985";
constexpr std::string_view kDebTwo = "2 06251  58.0579  54.0425 0030035 139.1568 221.1854 15.56387291  6774";
constexpr std::string_view kNegOne = "1 04632U 70093B   04031.91070959 -.00000084  00000-0  10000-3 0  9955";
constexpr std::string_view kNegTwo = "2 04632  11.4628 273.1101 1450506 207.6000 143.9350  1.20231981 44145";

// Returns a copy of an element-set line with index 68, the 69th and last column that holds the
// line's checksum digit, replaced by digit; the line must be at least 69 characters long.
std::string WithChecksum(std::string_view line, char digit) {
  std::string changed(line);
  changed[68] = digit;
  return changed;
}

// Every line gets the terminator, the last one included, so the text always ends with end; the
// first test passes "\r\n" to show that CR LF endings parse like LF.
std::string Join(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(end);
  return text;
}

TEST(OrbitElements, ReadsTwoAndThreeLineSetsWithTheirFields) {
  const ElementFile file = ParseElementSets(Join({"# comment", "VANGUARD 1  ", std::string(kOne), std::string(kTwo), "",
                                                  std::string(kNegOne), std::string(kNegTwo)},
                                                 "\r\n"));
  EXPECT_TRUE(file.notes.empty());
  ASSERT_EQ(file.sets.size(), 2u);
  const ElementSet& a = file.sets[0];
  EXPECT_EQ(a.name, "VANGUARD 1");
  EXPECT_EQ(a.norad, 5);
  EXPECT_EQ(a.designator, "58002B");
  // firstLine is the number of the set's first line, which is its name line when it has one, so 2
  // here and not 3.
  EXPECT_EQ(a.firstLine, 2);
  // The two-digit year "00" in columns 19–20 becomes 2000.
  EXPECT_EQ(a.epochYear, 2000);
  EXPECT_DOUBLE_EQ(a.epochDay, 179.78495062);
  EXPECT_DOUBLE_EQ(a.meanMotionDot, 0.00000023);
  // The field "28098-4" has an implied leading decimal point and a signed exponent, so it reads as
  // 0.28098e-4.
  EXPECT_DOUBLE_EQ(a.bstar, 0.28098e-4);
  EXPECT_DOUBLE_EQ(a.inclinationDeg, 34.2682);
  EXPECT_DOUBLE_EQ(a.raanDeg, 348.7242);
  // "1859667" also has an implied leading decimal point, giving 0.1859667.
  EXPECT_DOUBLE_EQ(a.eccentricity, 0.1859667);
  EXPECT_DOUBLE_EQ(a.argPerigeeDeg, 331.7664);
  EXPECT_DOUBLE_EQ(a.meanAnomalyDeg, 19.3264);
  // The tail "10.82419157413667" of kTwo splits into mean motion 10.82419157, revolution number
  // 41366 and checksum digit 7.
  EXPECT_DOUBLE_EQ(a.meanMotion, 10.82419157);
  EXPECT_EQ(a.revolutionNumber, 41366);
  // "4753" at the end of kOne is element number 475 followed by checksum digit 3.
  EXPECT_EQ(a.elementNumber, 475);
  // 2000 day 179.78495062: 27 June 18:50:19.733568 UTC.
  EXPECT_DOUBLE_EQ(a.epochJdWhole, 2451722.5);
  // epochJdWhole ends in .5, which is midnight, so the fraction is exactly the fractional part of
  // the epoch day.
  EXPECT_NEAR(a.epochJdFraction, 0.78495062, 1e-15);
  // 0.78495062 day is 67819.733568 s, which is 18 h 50 min 19.733568 s; the 734 shows the
  // milliseconds are rounded to nearest, since truncating would give 733.
  EXPECT_EQ(a.epochUtcMillis, bt::SecondsSinceEpoch({2000, 6, 27, 18, 50, 19}) * 1000 + 734);

  const ElementSet& b = file.sets[1];
  // A set with no name line before it gets an empty name.
  EXPECT_EQ(b.name, "");
  EXPECT_EQ(b.firstLine, 6);
  EXPECT_DOUBLE_EQ(b.meanMotionDot, -0.00000084);
  // "10000-3" reads as 0.1e-3 and "04" as 2004, the same rules as the first set.
  EXPECT_DOUBLE_EQ(b.bstar, 0.1e-3);
  EXPECT_EQ(b.epochYear, 2004);
}

TEST(OrbitElements, BadLinesSkipTheirSetAndAreToldOnceWithTheLineNumber) {
  const std::vector<std::string> lines = {
      "GOOD",                                  // 1
      std::string(kOne),                       // 2
      std::string(kTwo),                       // 3
      "BAD LINE 2 CHECKSUM",                   // 4
      std::string(kDebOne),                    // 5
      WithChecksum(kDebTwo, '5'),              // 6
      WithChecksum(kNegOne, '0'),              // 7: bad line 1 checksum
      std::string(kNegTwo),                    // 8
      std::string(kDebOne),                    // 9: line 1 without its line 2
      "STRAY",                                 // 10
      "NAME",                                  // 11
      std::string(kDebTwo),                    // 12: line 2 without its line 1
      std::string(kDebOne.substr(0, 60)),      // 13: short line 1
      std::string(kDebTwo),                    // 14
      "1 06251U 62025E   06176.82412014  .000X8885  00000-0  12808-3 0  3985",  // 15: unreadable field
      std::string(kDebTwo),                    // 16
      std::string(kNegOne),                    // 17
      std::string(kNegTwo),                    // 18
  };
  const ElementFile file = ParseElementSets(Join(lines));
  ASSERT_EQ(file.sets.size(), 2u);
  EXPECT_EQ(file.sets[0].name, "GOOD");
  EXPECT_EQ(file.sets[1].norad, 4632);
  // A line after a failing line, such as 8, 14 or 16, is dropped with its set and gets no note of
  // its own.
  EXPECT_EQ(file.sets[1].firstLine, 17);
  const std::vector<std::string> notes = {
      "line 6: wrong checksum",
      "line 7: wrong checksum",
      "line 9: line 1 of an element set without its line 2",
      "line 10: not part of an element set",
      "line 12: line 2 of an element set without its line 1",
      "line 13: line 1 of an element set is shorter than 69 characters",
      "line 15: unreadable field in line 1",
  };
  EXPECT_EQ(file.notes, notes);
  // The checksums may be left unchecked, for element sets edited to test a propagator.
  EXPECT_EQ(ParseElementSets(Join({WithChecksum(kDebOne, '0'), WithChecksum(kDebTwo, '0')}), {.checkChecksums = false})
                .sets.size(),
            1u);
}

// Each expected value equals the final digit of its line, so these lines carry correct checksums;
// the two minus signs in kNegOne count toward its sum.
TEST(OrbitElements, ChecksumCountsDigitsAndMinusSigns) {
  EXPECT_EQ(bt::orbit::ElementLineChecksum(kOne), 3);
  EXPECT_EQ(bt::orbit::ElementLineChecksum(kNegOne), 5);
  EXPECT_EQ(bt::orbit::ElementLineChecksum(kNegTwo), 5);
}

TEST(OrbitElements, FieldForms) {
  struct Case {
    const char* what;
    std::string one;
    std::string two;
    double bstar;
    int year;
    int norad;
  };
  // Checksums are off: these lines are edited in place.
  const std::vector<Case> cases = {
      {"negative drag term", "1 06251U 62025E   06176.82412014  .00008885  00000-0 -11606-4 0  3985",
       std::string(kDebTwo), -0.11606e-4, 2006, 6251},
      {"year 57 is 1957", "1 06251U 62025E   57176.82412014  .00008885  00000-0  12808+1 0  3985",
       std::string(kDebTwo), 1.2808, 1957, 6251},
      {"year 56 is 2056", "1 06251U 62025E   56176.82412014  .00008885  00000-0  00000+0 0  3985",
       std::string(kDebTwo), 0.0, 2056, 6251},
      {"letter catalogue number", "1 A0251U 62025E   06176.82412014  .00008885  00000-0  12808-3 0  3985",
       "2 A0251  58.0579  54.0425 0030035 139.1568 221.1854 15.56387291  6774", 0.12808e-3, 2006, 100251},
  };
  for (const Case& c : cases) {
    // Checksums are off so that the edited fields below can be tested without also fixing column
    // 69.
    const ElementFile file = ParseElementSets(c.one + "\n" + c.two + "\n", {.checkChecksums = false});
    // When the set is missing, the first note is printed to show why it was skipped.
    ASSERT_EQ(file.sets.size(), 1u) << c.what << ": " << (file.notes.empty() ? "" : file.notes[0]);
    EXPECT_DOUBLE_EQ(file.sets[0].bstar, c.bstar) << c.what;
    EXPECT_EQ(file.sets[0].epochYear, c.year) << c.what;
    EXPECT_EQ(file.sets[0].norad, c.norad) << c.what;
  }
}

// The chosen set is the one nearest in time among the sets with that catalogue number. The sets
// are deliberately not grouped by satellite, because sets[2] belongs to another satellite and sits
// between the others.
TEST(OrbitElements, NearestSetPerSatelliteAndTime) {
  std::vector<ElementSet> sets(4);
  // One day in milliseconds, the unit of epochUtcMillis.
  const std::int64_t day = 86'400'000;
  sets[0].norad = 43017, sets[0].epochUtcMillis = 10 * day;
  sets[1].norad = 43017, sets[1].epochUtcMillis = 20 * day;
  sets[2].norad = 43880, sets[2].epochUtcMillis = 15 * day;
  sets[3].norad = 43017, sets[3].epochUtcMillis = 30 * day;
  struct Case {
    int norad;
    std::int64_t at;
    const ElementSet* expected;
  };
  // Day 15 is 5 days from both day 10 and day 20, and the later set wins the tie. A time before
  // every set gets the earliest set, a time after every set gets the latest, and an unknown number
  // gets nullptr.
  const std::vector<Case> cases = {
      {43017, 0, &sets[0]},           {43017, 14 * day, &sets[0]},     {43017, 15 * day, &sets[1]},  // a tie: the later
      {43017, 16 * day, &sets[1]},    {43017, 100 * day, &sets[3]},    {43880, 0, &sets[2]},
      {99999, 10 * day, nullptr},
  };
  for (const Case& c : cases) {
    // Pointers are compared, so the result must point into sets itself, not at a copy.
    EXPECT_EQ(bt::orbit::NearestElementSet(sets, c.norad, c.at), c.expected) << c.norad << " at " << c.at;
  }
}

}  // namespace
