/*
 * Tests that pass summaries become a CSV head line plus one CR LF row each, with RFC 4180 quoting,
 * ISO UTC times and numbers unaffected by the numeric locale.
 */
#include "export/pass_csv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace bt {
namespace {

TEST(PassCsv, QuotesWhatMustBeQuotedAndWritesNumbersInFull) {
  PassSummary pass;
  pass.satellite = "N0,\"X\"";  // an unknown callsign keeps its bytes, quoted as RFC 4180 asks
  pass.firstUtc = 1557656430;
  pass.lastUtc = 1557657030;
  pass.beacons = 3;
  pass.worst = LimitLevel::Red;
  pass.modes = {"CRITICAL"};
  // A negative, a huge and an inexact value per channel, so the row must show 1e+21 and all digits
  // of 0.1 + 0.2.
  for (ChannelSpread& spread : pass.channels) spread = {-0.5, 1e21, 0.1 + 0.2};
  // A comma locale must not reach the numbers.
  const char* before = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const std::string csv = PassCsv(std::vector<PassSummary>{pass});
  // Switches back to "C" only when setting the comma locale succeeded; where it is missing the
  // test runs in the current locale.
  if (before != nullptr) std::setlocale(LC_NUMERIC, "C");
  const std::size_t lineEnd = csv.find("\r\n");
  ASSERT_NE(lineEnd, std::string::npos);
  EXPECT_EQ(csv.substr(0, 86),
            "satellite,first_utc,last_utc,duration_s,beacons,missed_estimate,worst_limit,modes,flag");
  std::string row = "\"N0,\"\"X\"\"\",2019-05-12T10:20:30Z,2019-05-12T10:30:30Z,600,3,,red,CRITICAL";
  for (int c = 0; c < kChannelCount; ++c) row += ",-0.5,1e+21,0.30000000000000004";
  EXPECT_EQ(csv.substr(lineEnd + 2), row + "\r\n");
  EXPECT_EQ(PassCsv({}), csv.substr(0, lineEnd + 2));
}

}  // namespace
}  // namespace bt
