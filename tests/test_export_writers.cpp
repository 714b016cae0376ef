// The CSV table, the TLM report and the names of the files they go to.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_store.h"
#include "core/telemetry.h"
#include "export/writers.h"

namespace {

// Each of the nine captions is followed by ';', the last one too, and the line ends in CR LF; data
// rows keep the same trailing ';'.
constexpr std::string_view kHeadLine =
    "Flags;Battery Voltage;Current In;Current Out;Rail5 Current;Rail3 Current;"
    "COM Temperature;EPS Temperature;Battery Temperature;\r\n";

using bt::ChannelNames;
using bt::ChannelUnits;

// Splits on CR LF and drops the separators; a text ending in CR LF gives no empty last entry, and
// an empty text gives no lines.
std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) {
      lines.push_back(text.substr(begin));  // an unterminated last line shows up as such
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

// Builds a store with one record per array, with only the channel values set.
std::unique_ptr<bt::RecordStore> StateWith(const std::vector<std::array<double, bt::kChannelCount>>& values) {
  auto store = std::make_unique<bt::RecordStore>();
  for (const auto& v : values) {
    bt::TelemetryRecord record;
    record.Values = v;
    store->Append(record);
  }
  return store;
}

// ---- CSV table ---------------------------------------------------------------------------

TEST(CsvTable, NoRecordsGivesTheHeadLineOnly) {
  const auto state = std::make_unique<bt::RecordStore>();
  EXPECT_EQ(bt::CsvTable(*state, ChannelNames(), '.'), kHeadLine);
}

TEST(CsvTable, EveryChannelIsWrittenWithTwoDecimals) {
  // Flags 163 is not written in the record view's hex form, temperatures get decimals too.
  const auto state = StateWith({
      {163, 7.62, 10.588235294117647, 0, 5500, 4500, -5, 127, -128},
      {0, 4.42, 2700, 4000, 0.004, 0.005, 0, -1, 25},
      {255, 8.5, 1.995, 999.999, 17.647058823529413, 1100, 5, 0, -0.0},
  });
  // The expected rows show two-decimal rounding with halves going up (1.995 to 2.00, 0.005 to
  // 0.01, 999.999 to 1000.00) and -0.0 written without its sign.
  const std::string expected = std::string(kHeadLine) +
                               "163.00;7.62;10.59;0.00;5500.00;4500.00;-5.00;127.00;-128.00;\r\n"
                               "0.00;4.42;2700.00;4000.00;0.00;0.01;0.00;-1.00;25.00;\r\n"
                               "255.00;8.50;2.00;1000.00;17.65;1100.00;5.00;0.00;0.00;\r\n";
  EXPECT_EQ(bt::CsvTable(*state, ChannelNames(), '.'), expected);
}

// The third argument is the decimal mark only: with ',' the field separator stays ';'.
TEST(CsvTable, DecimalCommaChangesOnlyTheNumbers) {
  const auto state = StateWith({{163, 7.62, 0, 0, 0, 0, -5, 0, 0}});
  const std::string expected = std::string(kHeadLine) + "163,00;7,62;0,00;0,00;0,00;0,00;-5,00;0,00;0,00;\r\n";
  EXPECT_EQ(bt::CsvTable(*state, ChannelNames(), ','), expected);
}

TEST(CsvTable, HeadLineComesFromTheCaptionsGiven) {
  bt::ChannelTexts captions{"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  const auto state = std::make_unique<bt::RecordStore>();
  EXPECT_EQ(bt::CsvTable(*state, captions, '.'), "a;b;c;d;e;f;g;h;i;\r\n");
}

TEST(CsvTable, EntriesAboveRecordCountAreNotWritten) {
  // A smaller load after a larger one leaves the old entries in the store.
  auto state = StateWith({{1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2, 2}});
  // Clear followed by one Append: the table follows the record count, so neither earlier row may
  // appear.
  state->Clear();
  bt::TelemetryRecord nines;
  nines.Values.fill(9);
  state->Append(nines);
  EXPECT_EQ(bt::CsvTable(*state, ChannelNames(), '.'),
            std::string(kHeadLine) + "9.00;9.00;9.00;9.00;9.00;9.00;9.00;9.00;9.00;\r\n");
}

TEST(CsvTable, FullStoreGivesTenThousandAndOneLines) {
  auto state = std::make_unique<bt::RecordStore>();
  for (int r = 1; r <= bt::kRecordCapacity; ++r) {
    bt::TelemetryRecord record;
    // Flags take r modulo 256, so the last record, 10000 = 39 × 256 + 16, shows 16.00; the last
    // channel holds r itself and tells the rows apart.
    record.Values[0] = r % 256;
    record.Values[8] = r;
    state->Append(record);
  }

  const std::string csv = bt::CsvTable(*state, ChannelNames(), '.');
  ASSERT_TRUE(csv.ends_with("\r\n"));
  const std::vector<std::string> lines = SplitCrLfLines(csv);
  // The head line plus one row for each record of a full store.
  ASSERT_EQ(lines.size(), 10001u);
  EXPECT_EQ(lines[0] + "\r\n", kHeadLine);
  EXPECT_EQ(lines[1], "1.00;0.00;0.00;0.00;0.00;0.00;0.00;0.00;1.00;");
  EXPECT_EQ(lines[10000], "16.00;0.00;0.00;0.00;0.00;0.00;0.00;0.00;10000.00;");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Nine ';' per row, one after each channel, with the last character among them.
    ASSERT_EQ(std::count(lines[i].begin(), lines[i].end(), ';'), 9) << "line " << i;
    ASSERT_EQ(lines[i].back(), ';') << "line " << i;
  }
}

// ---- TLM report --------------------------------------------------------------------------

// The table in pieces reads as the whole one, the head line first and then at most 500
// records a piece, for counts on both sides of a piece's end.
TEST(CsvPieces, ConcatenatedPiecesAreTheTable) {
  auto state = std::make_unique<bt::RecordStore>();
  // Counts on both sides of the 500-record piece size, and zero.
  for (const int count : {0, 1, 499, 500, 501, 1000, 1001}) {
    state->Clear();
    for (int r = 1; r <= count; ++r) {
      bt::TelemetryRecord record;
      record.Values.fill(r * 0.5);
      state->Append(record);
    }
    // The pieces use ',' as decimal mark and are compared with CsvTable given the same mark.
    bt::CsvPieces pieces(*state, ChannelNames(), ',');
    std::string joined;
    std::vector<std::size_t> lines;
    for (bool more = true; more;) {
      std::string piece;
      // Each call fills piece and returns whether another call is needed; the piece returned along
      // with false is still kept.
      more = pieces(piece);
      ASSERT_TRUE(piece.ends_with("\r\n")) << count;
      lines.push_back(SplitCrLfLines(piece).size());
      joined += piece;
    }
    EXPECT_EQ(joined, bt::CsvTable(*state, ChannelNames(), ',')) << count;
    // One head-line piece plus ceil(count / 500): 1001 records give 1 + 3 = 4 pieces, and no
    // records give the head line alone.
    ASSERT_EQ(lines.size(), 1 + static_cast<std::size_t>((count + 499) / 500)) << count;
    EXPECT_EQ(lines[0], 1u) << count;  // the head line alone
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_LE(lines[i], 500u) << count;
  }
}

TEST(TlmReport, WholeReportOfARecordOnDisplay) {
  const bt::ChannelTexts values{"0xA5", "7.62", "2700.00", "0.00", "1100.00", "17.65", "-5", "127", "-128"};
  const std::string report = bt::TlmReport("VZ4QLP (VALMORA-5)", ChannelNames(), values, ChannelUnits());

  // Title, a 72-character rule and a blank line, then the channels two to a row, the ninth alone
  // on the last line.
  const std::vector<std::string> expected{
      "VZ4QLP (VALMORA-5) Telemetry Decoder   " + std::string(bt::kTlmCredit),
      std::string(72, '='),
      "",
      "Flags               0xA5                 |  Battery Voltage     7.62      V       ",
      "Current In          2700.00   mA         |  Current Out         0.00      mA      ",
      "Rail5 Current       1100.00   mA         |  Rail3 Current       17.65     mA      ",
      "COM Temperature     -5        C          |  EPS Temperature     127       C       ",
      "Battery Temperature -128      C         ",
  };
  ASSERT_TRUE(report.ends_with("\r\n"));
  EXPECT_EQ(SplitCrLfLines(report), expected);
  // The credit must hold no line break, or the title would split across two lines.
  EXPECT_EQ(bt::kTlmCredit.find_first_of("\r\n"), std::string_view::npos);
}

TEST(TlmReport, ColumnsAreFixedWhenNoTextIsWiderThanItsColumn) {
  const bt::ChannelTexts values{"0xA5", "7.62", "", "", "", "", "", "", "-128"};
  const std::vector<std::string> lines = SplitCrLfLines(bt::TlmReport("", ChannelNames(), values, ChannelUnits()));
  ASSERT_EQ(lines.size(), 8u);

  // The pair row of flags 0xA5 and 7.62 V, piece by piece.
  const std::string flagsRow = "Flags" + std::string(15, ' ') + "0xA5" + std::string(6, ' ') + std::string(10, ' ') +
                               " |  " + "Battery Voltage" + std::string(5, ' ') + "7.62" + std::string(6, ' ') + "V" +
                               std::string(7, ' ');
  // Left half: name 20, value 10, unit 10, making 40 characters; then the 4-character divider;
  // right half: name 20, value 10, unit 8, making 82 in all.
  EXPECT_EQ(lines[3], flagsRow);
  for (std::size_t i = 3; i <= 6; ++i) {
    // Every pair row is 82 characters long, with the divider at zero-based positions 40 to 43.
    EXPECT_EQ(lines[i].size(), 82u) << "line " << i + 1;
    EXPECT_EQ(lines[i].substr(40, 4), " |  ") << "line " << i + 1;
  }
  // The lone last row has only the left half, 20 + 10 + 10 = 40 characters, and no divider.
  EXPECT_EQ(lines[7], "Battery Temperature -128      C         ");
  EXPECT_EQ(lines[7].size(), 40u);
}

TEST(TlmReport, NothingShownGivesBlankValueColumnsAndABareTitle) {
  // After a load without beacons the value boxes are empty, and so may be the satellite label.
  const std::vector<std::string> lines = SplitCrLfLines(bt::TlmReport("", ChannelNames(), bt::ChannelTexts{}, ChannelUnits()));
  ASSERT_EQ(lines.size(), 8u);
  // With an empty label the title starts with the space that otherwise follows the label.
  EXPECT_EQ(lines[0], " Telemetry Decoder   " + std::string(bt::kTlmCredit));
  EXPECT_EQ(lines[3], "Flags" + std::string(15 + 10 + 10, ' ') + " |  " + "Battery Voltage" + std::string(5 + 10, ' ') +
                          "V" + std::string(7, ' '));
  EXPECT_EQ(lines[7], "Battery Temperature " + std::string(10, ' ') + "C" + std::string(9, ' '));
}

TEST(TlmReport, WideTextsPushTheColumnsInsteadOfBeingCut) {
  bt::ChannelTexts values;
  values[0] = "0x123456789AB";  // 13 characters in a 10-wide column
  const std::vector<std::string> lines = SplitCrLfLines(bt::TlmReport("", ChannelNames(), values, ChannelUnits()));
  ASSERT_EQ(lines.size(), 8u);
  // The value keeps all 13 characters and the empty unit column still follows at full width, so
  // the row grows from 82 to 85.
  EXPECT_EQ(lines[3].substr(20, 13 + 10), "0x123456789AB" + std::string(10, ' '));
  EXPECT_EQ(lines[3].size(), 85u);
}

// ---- PadRight ----------------------------------------------------------------------------

TEST(PadRight, PadsWithSpacesAndNeverCuts) {
  struct Case {
    std::string_view text;
    int width;
    std::string expected;
  };
  // A width that is zero, negative or smaller than the text returns the text unchanged; the width
  // counts bytes, so three bytes padded to 4 get one space.
  const Case cases[] = {
      {"", 10, std::string(10, ' ')},
      {"Flags", 20, "Flags" + std::string(15, ' ')},
      {"exactly 10", 10, "exactly 10"},
      {"twelve chars", 10, "twelve chars"},
      {"abc", 0, "abc"},
      {"abc", -5, "abc"},
      {"", 0, ""},
      {"\xE9t\xE9", 4, "\xE9t\xE9 "},  // one byte is one character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bt::PadRight(c.text, c.width), c.expected) << '"' << c.text << "\" to " << c.width;
  }
}

// ---- File names --------------------------------------------------------------------------

TEST(ExportFileName, CutsTheFileNameAtItsFirstDot) {
  struct Case {
    std::string_view log;
    std::string_view extension;
    std::string_view expected;
  };
  // The extension replaces everything from the first dot of the last path part, so
  // pass.2017-06-19.kss becomes pass.csv; the leading dot of a hidden name is not taken as that
  // dot.
  const Case cases[] = {
      {"/data/logs/pass1.kss", ".csv", "/data/logs/pass1.csv"},
      {"/data/logs/pass1.kss", ".tlm", "/data/logs/pass1.tlm"},
      {"/data/logs/pass.2017-06-19.kss", ".csv", "/data/logs/pass.csv"},
      // A dot in a folder name does not count: the export stays beside the log.
      {"/data/sat.logs/a.kss", ".csv", "/data/sat.logs/a.csv"},
      {"/data/sat.logs/pass", ".tlm", "/data/sat.logs/pass.tlm"},
      // No dot in the file name: the extension is appended.
      {"/data/logs/pass1", ".csv", "/data/logs/pass1.csv"},
      {"pass1.kss", ".csv", "pass1.csv"},
      {"./pass1.kss", ".csv", "./pass1.csv"},
      // A hidden file keeps its name.
      {"/data/logs/.pass1.kss", ".csv", "/data/logs/.pass1.csv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bt::ExportFileName(c.log, c.extension), c.expected) << c.log;
  }
}

TEST(SnapshotFileName, UsesTheBaseNameUpToTheLastDot) {
  struct Case {
    std::string_view folder;
    std::string_view log;
    std::string_view expected;
  };
  // Unlike ExportFileName, the name is cut at its last dot and placed in the given folder: a.b.txt
  // gives a.b.bmp, and an empty base name, as for a path ending in '/' or a bare .kss, becomes
  // snapshot.
  const Case cases[] = {
      {"/opt/decoder/", "/data/logs/a.b.txt", "/opt/decoder/a.b.bmp"},
      {"/opt/decoder/", "/data/logs/pass1.kss", "/opt/decoder/pass1.bmp"},
      {"/opt/decoder/", "/data/sat.logs/pass1", "/opt/decoder/pass1.bmp"},
      // Before any load, or when the file name is empty, the picture still gets a name.
      {"/opt/decoder/", "", "/opt/decoder/snapshot.bmp"},
      {"/opt/decoder/", "/data/logs/", "/opt/decoder/snapshot.bmp"},
      {"/opt/decoder/", "/data/logs/.kss", "/opt/decoder/snapshot.bmp"},
      // The folder is taken as it is; its "/" is not added or removed.
      {"/opt/decoder", "/data/logs/pass1.kss", "/opt/decoderpass1.bmp"},
      {"", "pass1.kss", "pass1.bmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bt::SnapshotFileName(c.folder, c.log, ".bmp"), c.expected) << c.folder << " + " << c.log;
  }
}

}  // namespace
