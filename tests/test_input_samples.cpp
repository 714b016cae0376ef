// The sample logs of samples/ (made by scripts/make-samples.py) read as designed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/loading.h"
#include "test_support.h"

namespace bt {
namespace {

using testutil::Capture;
using testutil::DumpRecord;
using testutil::FreshReading;

// One sample file and what reading it must give: the kind it is read as, the record count, for
// KISS logs the number of CR LF lines in the frame log, and selected records as store index
// (counted from 1) paired with their DumpRecord text.
struct Sample {
  std::string_view file;
  LogKind kind;
  int records;
  long frameLogLines;  // KISS only
  std::vector<std::pair<int, std::string_view>> expected;
};

TEST(Samples, ReadAsDesigned) {
  // Only a few records per file are checked by full text, and the counts cover the rest; in the CR
  // LF hex dump the carriage return stays in the reception time and the dump shows it as an
  // escaped \x0D.
  const Sample samples[] = {
      {"kiss_two_passes.kss", LogKind::Kiss, 48, 100,
       {{1, "rx=2016-05-01 10:15:07 call=VZ4QLP obc=12638848 v=189 7.54 635.2941176470588 752.9411764705883 "
            "215.68627450980392 141.1764705882353 21 15 9"},
        // Voltage byte C0 and OBC time bytes C0 DB, all escaped in the file.
        {19, "rx=2016-05-01 10:19:37 call=VZ4QLP obc=12639118 v=191 7.492 847.0588235294117 752.9411764705883 "
             "258.8235294117647 141.1764705882353 23 16 10"},
        // A 2026 time text holds no "201": the date form makes it a reception time.
        {25, "rx=2026-03-14 10:20:30 call=VZ8HRW obc=252672 v=157 7.924 423.52941176470586 752.9411764705883 "
             "215.68627450980392 141.1764705882353 12 2 -3"},
        {48, "rx=2026-03-14 10:24:20 call=VZ8HRW obc=252902 v=157 7.876 423.52941176470586 784.3137254901961 "
             "258.8235294117647 158.8235294117647 14 3 -2"}}},
      {"kiss_timestamps.kss", LogKind::Kiss, 30, 66,
       {{1, "rx=2026-01-22 07:41:12 call=VZ8HRW obc=232000 v=93 7.844 317.6470588235294 752.9411764705883 "
            "215.68627450980392 141.1764705882353 8 0 -6"},
        {30, "rx=2026-01-22 07:46:02 call=VZ8HRW obc=232290 v=157 7.78 317.6470588235294 784.3137254901961 "
             "280.3921568627451 158.8235294117647 11 2 -4"}}},
      {"hexdump_pass_crlf.txt", LogKind::Text, 26, 0,
       {{1, "rx=2016-06-12 09:41:05\\x0D call=VZ4QLP obc=12906496 v=189 7.508 741.1764705882352 752.9411764705883 "
            "215.68627450980392 141.1764705882353 23 17 11"},
        {26, "rx=2016-06-12 09:47:20\\x0D call=VZ4QLP obc=12906871 v=253 7.444 741.1764705882352 768.6274509803922 "
             "280.3921568627451 158.8235294117647 26 19 13"}}},
      {"hexdump_pass_lf.txt", LogKind::Text, 22, 0,
       {{1, "rx=2026-02-03 16:02:48 call=VZ8HRW obc=245979 v=157 7.876 529.4117647058823 752.9411764705883 "
            "215.68627450980392 141.1764705882353 10 1 -4"},
        {22, "rx=2026-02-03 16:06:18 call=VZ8HRW obc=246189 v=221 7.828 529.4117647058823 752.9411764705883 "
             "258.8235294117647 158.8235294117647 12 2 -3"}}},
  };
  for (const Sample& sample : samples) {
    // Names the file in any failure raised during this pass of the loop.
    SCOPED_TRACE(sample.file);
    // Each file gets a fresh store and carry, so counts and indices start from nothing for each
    // sample.
    auto state = FreshReading();
    Capture capture;
    // BT_SAMPLES_DIR comes from the build as a macro, and the sample name is joined to it with a
    // slash.
    const std::string path = std::string(BT_SAMPLES_DIR) + "/" + std::string(sample.file);
    ASSERT_TRUE(ReadLog(state->store, state->carry, sample.kind, path, capture.sink()));
    EXPECT_EQ(state->store.Count(), sample.records);
    // None of these samples fills the store, so nothing may be dropped.
    EXPECT_EQ(state->store.Dropped(), 0);
    if (sample.kind == LogKind::Kiss) {
      const std::string& log = capture.frameLog;
      long lines = 0;
      // Counts CR LF pairs, searching on from two bytes past each hit: "a\r\nb\r\n" gives 2, and a
      // lone CR or LF is not counted.
      for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++lines;
      EXPECT_EQ(lines, sample.frameLogLines);
    }
    // The streamed index names the record that differs.
    for (const auto& [index, dump] : sample.expected) EXPECT_EQ(DumpRecord(state->store[index]), dump) << index;
  }
}

}  // namespace
}  // namespace bt
