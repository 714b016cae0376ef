// The reception time's text form and the calendar behind it: the word-at-a-time test of
// the form against the plain rule, and the calendar both ways.
#include <gtest/gtest.h>

#include <optional>

#include <cstdint>
#include <random>
#include <string>

#include "core/date_time.h"

namespace bt {
namespace {

// The word test and the plain rule agree on the form itself, on every character of it
// replaced by every byte value, and on random texts made mostly of its characters.
TEST(DateTimeForm, WordTestAgreesWithThePlainRule) {
  // The only form accepted by default: 19 characters, "YYYY-MM-DD hh:mm:ss".
  const std::string form = "2016-06-19 08:30:59";
  ASSERT_TRUE(IsDateTimeText(form.data()));
  ASSERT_TRUE(IsDateTimeTextPlain(form));
  // All 19 positions times 256 byte values: 4864 comparisons, covering every one-character
  // departure from the form.
  for (std::size_t at = 0; at < form.size(); ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = form;
      text[at] = static_cast<char>(byte);
      ASSERT_EQ(IsDateTimeText(text.data()), IsDateTimeTextPlain(text)) << "byte " << byte << " at " << at;
    }
  }
  // A fixed seed makes any failing text show up again on the next run.
  std::mt19937 random(19);
  // Besides the form's own characters, 'T', '/' and ';' are near misses. In ASCII, '/' comes just
  // before '0' and ';' just after ':'.
  const std::string alphabet = "0123456789-: T/9:;";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string text = form;
    for (int changes = 0; changes < 3; ++changes) text[pick(random) % text.size()] = alphabet[pick(random)];
    ASSERT_EQ(IsDateTimeText(text.data()), IsDateTimeTextPlain(text)) << text;
  }
}

TEST(DateTimeForm, CalendarTimesOnly) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Leap days follow the Gregorian rule: 2000 has one and 1900 does not. By default a 'T' in place
  // of the blank is rejected, as is a time without seconds.
  const Case cases[] = {
      {"2016-06-19 08:30:59", true},  {"2024-02-29 00:00:00", true},  {"2023-02-29 00:00:00", false},
      {"2000-02-29 12:00:00", true},  {"1900-02-29 12:00:00", false}, {"2016-13-01 00:00:00", false},
      {"2016-00-01 00:00:00", false}, {"2016-04-31 00:00:00", false}, {"2016-06-00 00:00:00", false},
      {"2016-06-19 24:00:00", false}, {"2016-06-19 23:60:00", false}, {"2016-06-19 23:59:60", false},
      {"9999-12-31 23:59:59", true},  {"2016-06-19T08:30:59", false}, {"2016-06-19 08:30", false},
  };
  for (const Case& c : cases) {
    CivilTime time;
    EXPECT_EQ(ReadDateTime(c.text, time), c.ok) << c.text;
  }
  CivilTime time;
  // The third argument lets the 'T' separator through.
  EXPECT_TRUE(ReadDateTime("2016-06-19T08:30:59", time, true));
  EXPECT_EQ(time.hour, 8);
}

TEST(Calendar, DaysAndTextsBothWays) {
  // Steps of 997 days cover dates well before and after the epoch. Each day number must come back
  // unchanged from CivilFromDays through DaysFromCivil.
  for (std::int64_t days = -800000; days <= 3000000; days += 997) {
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    ASSERT_EQ(DaysFromCivil(y, m, d), days);
  }
  // The buffer has no room for a terminator. The comparisons show that WriteDateTime fills exactly
  // the 19 characters of the form.
  char text[kDateTimeChars];
  ASSERT_TRUE(WriteDateTime(0, text));
  EXPECT_EQ(std::string(text, sizeof text), "1970-01-01 00:00:00");
  ASSERT_TRUE(WriteDateTime(1700000000, text));
  EXPECT_EQ(std::string(text, sizeof text), "2023-11-14 22:13:20");
  CivilTime back;
  ASSERT_TRUE(ReadDateTime(std::string(text, sizeof text), back));
  EXPECT_EQ(SecondsSinceEpoch(back), 1700000000);
  // The last second that still has a four-digit year.
  EXPECT_TRUE(WriteDateTime(253402300799, text));  // 9999-12-31 23:59:59
  EXPECT_FALSE(WriteDateTime(253402300800, text)) << "past the year 9999 the form has no room";
}

TEST(Calendar, ReceptionTimesAsSecondsAndIsoText) {
  struct Case {
    const char* rxTime;
    std::optional<std::int64_t> seconds;
  };
  // Text after the seconds, such as fractions, a zone or a CR, is ignored. Missing seconds, an
  // impossible date or a non-digit gives nullopt.
  const Case cases[] = {
      {"2023-11-14 22:13:20", 1700000000},
      {"2023-11-14T22:13:20", 1700000000},
      {"2023-11-14 22:13:20.123456 UTC\r", 1700000000},  // a text log's whole time line
      {"2023-11-14 22:13", std::nullopt},
      {"2023-02-29 00:00:00", std::nullopt},
      {"", std::nullopt},
      {"201x-11-14 22:13:20", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReceptionSeconds(c.rxTime), c.seconds) << c.rxTime;
  EXPECT_EQ(IsoUtcText(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(IsoUtcText(0), "1970-01-01T00:00:00Z");
  // Beyond year 9999 the text is empty, as WriteDateTime fails there too.
  EXPECT_EQ(IsoUtcText(253402300800), "");
}

}  // namespace
}  // namespace bt
