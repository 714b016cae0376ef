/*
 * Checks the reading of frame downloads in two forms, lines of a time and hex joined by a pipe or
 * comma, and JSON given as a list or as a paged answer with a results list, all fed through
 * SatnogsCollection. Helpers build beacon hex, lines and objects; Collect feeds each text as a
 * numbered file through a source that hands it out in pieces, and Finish then moves the merged,
 * time-ordered records into a fresh store. Most expectations are checked at two piece sizes, so
 * that splits across pieces must change nothing. Further tests cover store capacity, the time
 * parser, opening and failing files, cancellation, progress, the hex helpers and agreement with
 * ReadDateTime.
 */
#include "input/satnogs_reader.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/date_time.h"
#include "core/decoder.h"
#include "input/kiss_reader.h"
#include "input/loading.h"
#include "input/satnogs_parts.h"
#include "test_support.h"

namespace bt {
namespace {

using testutil::AppendBlankRecords;
using testutil::Reading;

using testutil::Capture;
using testutil::DumpRecord;
using testutil::FreshReading;
using testutil::TempDir;

// The hex of a beacon payload told apart by its on-board time n; flags 0xA5.
std::string Beacon(std::uint32_t n, bool lowerCase = false) {
  // Every byte not set below stays zero; the callsign text sits at bytes 8 to 13 and the flags at
  // byte 14.
  std::string payload(kBeaconPayloadSize, '\0');
  // Writes n big-endian into bytes 4 to 7: n = 0x01020304 gives 01 02 03 04, so each n gives a
  // distinct beacon.
  for (int i = 0; i < 4; ++i) payload[static_cast<std::size_t>(4 + i)] = static_cast<char>(n >> (24 - 8 * i));
  std::memcpy(payload.data() + 8, "VZ4QLP", 6);
  payload[14] = static_cast<char>(0xA5);
  std::string hex = testutil::Hex(payload);
  // Lower-case digits let tests show that case changes neither reading nor duplicate detection.
  if (lowerCase) std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return hex;
}

// One download line: the time, a pipe, the hex, then the end; an empty end leaves the line
// unterminated, as at the close of a file.
std::string Line(std::string_view time, std::string_view hex, std::string_view end = "\n") {
  return std::string(time) + "|" + std::string(hex) + std::string(end);
}

// A JSON frame object; more is placed after the frame's closing quote and before the closing
// brace, so it must start with a comma.
std::string Object(std::string_view time, std::string_view hex, std::string_view more = "") {
  return R"({"norad_cat_id": 99999, "timestamp": ")" + std::string(time) + R"(", "frame": ")" + std::string(hex) +
         "\"" + std::string(more) + "}";
}

// Reception time and on-board time of each record, one line each.
std::string Records(const Reading& state) {
  std::string out;
  // Store indices run from 1 to Count inclusive.
  for (int i = 1; i <= state.store.Count(); ++i) out += state.store[i].RxTime.str() + " " + state.store[i].ObcTime + "\n";
  return out;
}

// Everything one read needs: a fresh store, a capture of logged frames, and the collection that
// holds frames until Finish moves them into the store.
struct Collected {
  std::unique_ptr<Reading> state = FreshReading();
  Capture capture;
  SatnogsCollection collection;
};

// Reads each text as one file ("f1", "f2", ...) in pieces of chunk bytes, then finishes.
void Collect(Collected& c, const std::vector<std::string>& files, std::size_t chunk = 1u << 18) {
  int number = 0;
  for (const std::string& bytes : files) {
    std::size_t at = 0;
    // Hands out up to size bytes of the text per call and 0 once it is used up: with 12 bytes and
    // a chunk of 5 the calls return 5, 5, 2 and then 0. at is captured by reference, so each call
    // resumes where the last one stopped.
    const SatnogsSource source = [&bytes, &at](char* buffer, std::size_t size) {
      const std::size_t n = std::min(size, bytes.size() - at);
      std::memcpy(buffer, bytes.data() + at, n);
      at += n;
      return n;
    };
    // Files are named f1, f2 and so on in order, the names that the notes and summaries quote.
    c.collection.ReadSatnogsSource(source, "f" + std::to_string(++number), c.capture.sink(), chunk);
  }
  // Merging duplicates and ordering across all files happens only in Finish, after every file has
  // been read.
  c.collection.Finish(c.state->store);
}

// One scenario: the texts to read as separate files, the expected Records() and SatnogsSummary()
// output, and the expected log of frames that are no beacons.
struct Case {
  std::string_view name;
  std::vector<std::string> files;
  std::string records;  // Records()
  std::string summary;  // SatnogsSummary()
  std::string frameLog = {};
};

// Reads the case at one piece size and compares records, summary and frame log; no case fills the
// store, so none may drop a record.
void Check(const Case& c, std::size_t chunk) {
  SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
  Collected got;
  Collect(got, c.files, chunk);
  EXPECT_EQ(Records(*got.state), c.records);
  EXPECT_EQ(SatnogsSummary(got.collection), c.summary);
  EXPECT_EQ(got.capture.frameLog, c.frameLog);
  EXPECT_EQ(got.state->store.Dropped(), 0);
}

TEST(SatnogsCsv, LinesBecomeMergedOrderedRecords) {
  const std::string t1 = "2017-04-01 04:17:58", t2 = "2017-04-01 04:18:03", t3 = "2017-04-01 04:18:09";
  // In the duplicate cases the kept record takes the earliest time, and the case of a merged
  // beacon among equal times shows that it sorts by the file place of its first sighting, ahead of
  // the beacon that stood between its sightings. The logged number is one more than the frame's
  // byte count: A1B2c3 is three bytes and logs 4.
  const Case cases[] = {
      {"pipe", {Line(t1, Beacon(1)) + Line(t2, Beacon(2))}, t1 + " 1\n" + t2 + " 2\n", ""},
      {"comma, CR LF and a byte-order mark",
       {"\xEF\xBB\xBF" + std::string(t1) + "," + Beacon(1) + "\r\n" + t2 + "," + Beacon(2) + "\r\n"},
       t1 + " 1\n" + t2 + " 2\n", ""},
      {"lower-case hex, no line end at the close", {Line(t1, Beacon(7, true), "")}, t1 + " 7\n", ""},
      {"blank lines and blanks around the fields", {"\n  " + t1 + " | " + Beacon(1) + " \t\r\n\r\n\n"}, t1 + " 1\n", ""},
      {"out of order", {Line(t3, Beacon(3)) + Line(t1, Beacon(1)) + Line(t2, Beacon(2))},
       t1 + " 1\n" + t2 + " 2\n" + t3 + " 3\n", ""},
      {"equal times keep the file's order", {Line(t2, Beacon(9)) + Line(t1, Beacon(5)) + Line(t2, Beacon(4))},
       t1 + " 5\n" + t2 + " 9\n" + t2 + " 4\n", ""},
      {"the same beacon from three stations: the earliest time",
       {Line(t2, Beacon(1)) + Line(t3, Beacon(1)) + Line(t1, Beacon(1, true))}, t1 + " 1\n",
       "2 duplicate frames merged"},
      {"a merged beacon keeps its place among equal times",
       {Line(t2, Beacon(1)) + Line(t1, Beacon(2)) + Line(t1, Beacon(1))}, t1 + " 1\n" + t1 + " 2\n",
       "1 duplicate frame merged"},
      {"fractions, T and Z as in the JSON", {Line("2017-04-01T04:17:58.250Z", Beacon(1))}, t1 + " 1\n", ""},
      {"a file of frames that are no beacons", {Line(t1, "A1B2c3") + Line(t2, "00")}, "", "",
       "4 | A1B2C3\r\n2 | 00\r\n"},
      {"empty file", {""}, "", ""},
      {"only a byte-order mark and white space", {"\xEF\xBB\xBF \r\n\t\n"}, "", ""},
      {"several files add up and merge", {Line(t2, Beacon(2)) + Line(t3, Beacon(1)), Line(t1, Beacon(1))},
       t1 + " 1\n" + t2 + " 2\n", "1 duplicate frame merged"},
  };
  for (const Case& c : cases) {
    // A piece this large holds every case's text whole.
    Check(c, 1u << 18);
    Check(c, 5);  // every line and the byte-order mark cut across pieces
  }
}

TEST(SatnogsCsv, UnreadableLinesAreSkippedAndCounted) {
  const std::string good = Line("2020-02-29 23:59:59", Beacon(1));
  const std::string bad[] = {
      Line("2020-02-29 23:60:59", Beacon(2)),   // minute, after a line of the same hour
      Line("2020-02-29 23:59:60", Beacon(2)),   // second, likewise
      Line("2017-13-01 04:17:58", Beacon(2)),   // month
      Line("2017-02-29 04:17:58", Beacon(2)),   // not a leap year
      Line("2017-04-31 04:17:58", Beacon(2)),   // day of the month
      Line("2017-04-01 24:00:00", Beacon(2)),   // hour
      Line("2017-04-01 04:60:00", Beacon(2)),   // minute
      Line("2017-04-01 04:17:60", Beacon(2)),   // second
      Line("2017-4-01 04:17:58", Beacon(2)),    // a digit short
      Line("2017-04-01 04:17:5x", Beacon(2)),   // a letter
      Line("2017-04-01 04:17:58.", Beacon(2)),  // a fraction without digits
      Line("2017-04-01 04:17:58+02:00", Beacon(2)),  // not UTC
      Line("2017-04-01", Beacon(2)),             // no time of day
      "2017-04-01 04:17:58;" + Beacon(2) + "\n", // another separator
      "2017-04-01 04:17:58 " + Beacon(2) + "\n", // no separator
      Line("2017-04-01 04:17:58", Beacon(2) + "0"),  // odd length
      Line("2017-04-01 04:17:58", Beacon(2).replace(10, 1, "G")),  // not hex
      Line("2017-04-01 04:17:58", "A1 B2"),      // blank inside
      Line("2017-04-01 04:17:58", ""),           // no frame
      "82A0A4A6|2017-04-01 04:17:58\n",          // fields swapped
      "\x01\x02\xFF\n",                          // binary
  };
  // The good line leads and the 21 bad lines follow; only the good one may become a record, and
  // each bad one counts as one skipped line.
  std::string file = good;
  for (const std::string& line : bad) file += line;
  Collected got;
  Collect(got, {file});
  EXPECT_EQ(Records(*got.state), "2020-02-29 23:59:59 1\n");
  EXPECT_EQ(got.collection.SkippedLines(), static_cast<std::int64_t>(std::size(bad)));
  EXPECT_EQ(got.collection.SkippedObjects(), 0);
  // No file is listed as having nothing readable, because the good line gave a record.
  EXPECT_TRUE(got.collection.NothingReadable().empty());
  EXPECT_EQ(got.capture.frameLog, "") << "a skipped line logs no frame";

  // Each of them alone: nothing readable at all.
  for (const std::string& line : bad) {
    // Printable keeps the binary line legible in the failure trace.
    SCOPED_TRACE(testutil::Printable(line));
    Collected alone;
    Collect(alone, {line});
    EXPECT_EQ(alone.state->store.Count(), 0);
    // Alone, each bad line leaves its file with nothing readable, which both the summary and a
    // note report.
    EXPECT_EQ(SatnogsSummary(alone.collection), "1 unreadable line skipped, nothing readable in f1");
    EXPECT_EQ(alone.collection.Notes(), std::vector<std::string>{"f1: nothing readable"});
  }
}

// Lines are read several characters at a time; these put every byte value in every place.
TEST(SatnogsCsv, EveryByteValueInEveryPlaceOfALine) {
  // Payloads that hold every byte value in every place, their digits in either case, on
  // lines of either separator and line end: the records their bytes give when stored as
  // they are.
  const std::string time = "2019-06-30 12:34:56";
  std::string file;
  auto expected = FreshReading();
  // For a fixed place k, n + 11k over n = 0..255 reaches every byte value once, so every value
  // appears at every place; the factor 11 varies the values across the places of one line.
  for (int n = 0; n < 256; ++n) {
    std::uint8_t payload[kBeaconPayloadSize];
    for (std::size_t k = 0; k < kBeaconPayloadSize; ++k) payload[k] = static_cast<std::uint8_t>(n + 11 * k);
    std::string hex = testutil::Hex(std::string_view(reinterpret_cast<const char*>(payload), kBeaconPayloadSize));
    // Odd n uses lower-case digits.
    if (n % 2 == 1) {
      std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    }
    // n % 4 picks the separator and n % 3 the line end, so all four mixes occur: n = 0 gives a
    // pipe and CR LF, n = 2 a pipe and LF, n = 3 a comma and CR LF, n = 7 a comma and LF.
    file += time + (n % 4 < 2 ? "|" : ",") + hex + (n % 3 == 0 ? "\r\n" : "\n");
    // The expected store is filled directly with the same payload and time text, so the comparison
    // covers every field the reader derives.
    expected->store.Append(BeaconPayload(payload, kBeaconPayloadSize), SharedText(time));
  }
  Collected read;
  Collect(read, {file});
  EXPECT_EQ(testutil::DumpRecords(*read.state), testutil::DumpRecords(*expected));
  EXPECT_EQ(SatnogsSummary(read.collection), "");

  // Any byte that does not belong where it stands makes its line unreadable: in each
  // place of the time, of a beacon's digits and of a longer frame's digits.
  const std::string beacon = Line(time, Beacon(1)), frame = Line(time, "0123456789abcdefABCDEF" + std::string(58, '7'));
  // Says whether c may stand at position at without spoiling the line: hex digits from 20 on, a
  // pipe or comma at 19, a space or T at 10, any digit where the line has a digit, and elsewhere
  // only the same character. Digit-for-digit swaps count as belonging and are never tried, since
  // whether they stay a valid time depends on the calendar.
  const auto belongs = [](const std::string& line, std::size_t at, char c) {
    if (at >= 20) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (at == 19) return c == '|' || c == ',';
    if (at == 10) return c == ' ' || c == 'T';
    return std::isdigit(static_cast<unsigned char>(line[at])) ? c >= '0' && c <= '9' : c == line[at];
  };
  std::string bad;
  std::int64_t badLines = 0;
  for (const std::string& line : {beacon, frame}) {
    // at + 1 < size leaves the closing line feed alone, and a line feed put in elsewhere is
    // skipped, since either would split the line rather than spoil it.
    for (std::size_t at = 0; at + 1 < line.size(); ++at) {
      for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        if (c == '\n' || belongs(line, at, c)) continue;
        std::string changed = line;
        changed[at] = c;
        bad += changed;
        ++badLines;
      }
    }
  }
  Collected got;
  // Only the untouched beacon is stored and only the untouched frame is logged; every changed line
  // is a skipped line.
  Collect(got, {beacon + bad + frame});
  EXPECT_EQ(Records(*got.state), time + " 1\n");
  EXPECT_EQ(got.collection.SkippedLines(), badLines);
  // The logged number is one more than the frame's byte count, so 40 bytes log as 41, and the
  // digits are shown upper-cased.
  EXPECT_EQ(got.capture.frameLog, "41 | 0123456789ABCDEFABCDEF" + std::string(58, '7') + "\r\n");
}

TEST(SatnogsCsv, OverlongLinesAreSkippedWithinBoundedMemory) {
  // The hex is cut to an even length so that its size is its only fault; with the time and
  // separator the line exceeds kMaxLineBytes.
  const std::string longFrame(2 * (SatnogsCollection::kMaxLineBytes / 2), 'A');  // a line past the limit
  // The last overlong line has no line end, so the limit also holds when the input ends inside
  // such a line.
  const std::string file = Line("2017-04-01 04:17:58", longFrame) + Line("2017-04-01 04:17:59", Beacon(1)) +
                           Line("2017-04-01 04:18:00", longFrame, "");
  // With 4096-byte pieces each overlong line spans many pieces, so it must be skipped without ever
  // being held whole.
  for (std::size_t chunk : {std::size_t{1} << 18, std::size_t{4096}}) {
    Collected got;
    Collect(got, {file}, chunk);
    EXPECT_EQ(Records(*got.state), "2017-04-01 04:17:59 1\n");
    EXPECT_EQ(got.collection.SkippedLines(), 2);
  }
}

TEST(SatnogsCsv, LongFramesAreLoggedWithTheirHexCapped) {
  // Hex for kMaxHexBytes + 1 bytes, one byte past what the log shows.
  const std::string hex(2 * (kMaxHexBytes + 1), 'b');
  Collected got;
  Collect(got, {Line("2017-04-01 04:17:58", hex)});
  // The log gives the byte count plus one, then only the first kMaxHexBytes bytes upper-cased,
  // followed by three dots.
  EXPECT_EQ(got.capture.frameLog, std::to_string(kMaxHexBytes + 2) + " | " + std::string(2 * kMaxHexBytes, 'B') + "...\r\n");
}

TEST(SatnogsJson, BothFormsBecomeMergedOrderedRecords) {
  const std::string t1 = "2021-03-21 19:24:31", t2 = "2021-03-21 19:24:35";
  // A paged answer is read through its results list wherever that list stands among the members,
  // and the last case shows a CSV file and a JSON file merging in Finish.
  const Case cases[] = {
      {"list", {"[" + Object("2021-03-21T19:24:35Z", Beacon(2)) + "," + Object("2021-03-21T19:24:31Z", Beacon(1)) + "]"},
       t1 + " 1\n" + t2 + " 2\n", ""},
      {"paginated answer",
       {R"({"count": 2, "next": "https://db.example/api/telemetry/?page=2", "previous": null, "results": [)" +
        Object("2021-03-21T19:24:35Z", Beacon(2)) + "," + Object("2021-03-21T19:24:31Z", Beacon(1)) + "]}"},
       t1 + " 1\n" + t2 + " 2\n", ""},
      {"results after the other members, next after them",
       {R"({"results": [)" + Object("2021-03-21T19:24:31Z", Beacon(1)) + R"(], "next": null, "previous": null})"},
       t1 + " 1\n", ""},
      {"fractions, +00:00, lower-case hex, a byte-order mark and white space first",
       {"\xEF\xBB\xBF \n [" + Object("2021-03-21T19:24:31.999Z", Beacon(1, true)) + "," +
        Object("2021-03-21T19:24:35.5+00:00", Beacon(2)) + "]"},
       t1 + " 1\n" + t2 + " 2\n", ""},
      {"other members ignored, nested ones too",
       {"[" + Object("2021-03-21T19:24:31Z", Beacon(1),
                     R"(, "observer": "ZZ0ZZ-KN00", "decoded": {"timestamp": "x", "frame": [1, {"frame": 2}]},)"
                     R"( "station_id": 42, "app_source": "network", "version": null)") +
        "]"},
       t1 + " 1\n", ""},
      {"duplicates from several stations", {"[" + Object("2021-03-21T19:24:35Z", Beacon(1)) + "," +
                                            Object("2021-03-21T19:24:31Z", Beacon(1, true)) + "]"},
       t1 + " 1\n", "1 duplicate frame merged"},
      {"frames that are no beacons are logged", {"[" + Object("2021-03-21T19:24:31Z", "c0ffee") + "]"}, "", "",
       "4 | C0FFEE\r\n"},
      {"empty list", {"[]"}, "", ""},
      {"empty page", {R"({"count": 0, "next": null, "previous": null, "results": []})"}, "", ""},
      {"a CSV and a JSON file merge",
       {Line("2021-03-21 19:24:35", Beacon(1)), "[" + Object("2021-03-21T19:24:31Z", Beacon(1)) + "]"},
       t1 + " 1\n", "1 duplicate frame merged"},
  };
  for (const Case& c : cases) {
    Check(c, 1u << 18);
    // Pieces of 3 bytes split names, strings and escapes across pieces.
    Check(c, 3);
  }
}

TEST(SatnogsJson, UnreadableObjectsAreSkippedAndCounted) {
  const std::string good = Object("2021-03-21T19:24:31Z", Beacon(1));
  // Each of the 13 bad items counts as one skipped object, and the list around them stays
  // readable.
  const std::string bad[] = {
      R"({"frame": ")" + Beacon(2) + "\"}",                       // no timestamp
      R"({"timestamp": "2021-03-21T19:24:31Z"})",                 // no frame
      R"({"timestamp": 1616354671, "frame": ")" + Beacon(2) + "\"}",  // a number for a time
      R"({"timestamp": "2021-03-21T19:24:31Z", "frame": null})",
      R"({"timestamp": "2021-03-21T19:24:31Z", "frame": [1, 2]})",
      Object("2021-03-21 19:24", Beacon(2)),                      // a time cut short
      Object("2021-03-21T19:24:31Z trailing", Beacon(2)),
      Object("2021-03-21T19:24:31Z", Beacon(2) + "A"),            // odd length
      Object("2021-03-21T19:24:31Z", "XY" + Beacon(2).substr(2)), // not hex
      R"("a string")", "42", "[1, 2]", "null",                    // items that are no objects
  };
  // Items are joined by a comma and a line feed after the good object.
  std::string list = "[" + good;
  for (const std::string& item : bad) list += ",\n" + item;
  list += "]";
  Collected got;
  Collect(got, {list});
  EXPECT_EQ(Records(*got.state), "2021-03-21 19:24:31 1\n");
  EXPECT_EQ(got.collection.SkippedObjects(), static_cast<std::int64_t>(std::size(bad)));
  EXPECT_EQ(got.collection.SkippedLines(), 0);
  // Skipped objects leave no note, because a record was read.
  EXPECT_TRUE(got.collection.Notes().empty());
}

TEST(SatnogsJson, BrokenOrListlessFilesAreReported) {
  struct BrokenCase {
    std::string_view name;
    std::string text;
    int records;
    std::int64_t skipped;
    std::string note;
  };
  const std::string good = Object("2021-03-21T19:24:31Z", Beacon(1));
  const BrokenCase cases[] = {
      {"cut off inside an object", "[" + good + ", {\"timestamp\": \"2021", 1, 1,
       "f1: not valid JSON at byte 142; what came before it was read"},
      {"a missing comma", "[" + good + " " + good + "]", 1, 1, "f1: not valid JSON at byte 122; what came before it was read"},
      {"an object without a list", R"({"count": 3, "detail": "Not found."})", 0, 0,
       "f1: nothing readable: no list of frames"},
      {"results that are no list", R"({"results": null})", 0, 0, "f1: nothing readable: no list of frames"},
      {"broken from the start", "{results: []}", 0, 0, "f1: nothing readable: not valid JSON at byte 2"},
      {"only unreadable objects", R"([{"frame": "zz"}])", 0, 1, "f1: nothing readable"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Collected got;
    Collect(got, {c.text});
    EXPECT_EQ(got.state->store.Count(), c.records);
    EXPECT_EQ(got.collection.SkippedObjects(), c.skipped);
    EXPECT_EQ(got.collection.Notes(), std::vector<std::string>{c.note});
    // A file enters NothingReadable only when it gave no record.
    EXPECT_EQ(got.collection.NothingReadable().size(), c.records == 0 ? 1u : 0u);
  }
}

TEST(SatnogsJson, AValuePastTheLimitEndsTheFile) {
  // The third object, after the overlong value, is never read: the limit ends the whole file,
  // which keeps only what came before.
  const std::string huge(SatnogsCollection::kMaxLineBytes + 10, 'A');
  Collected got;
  Collect(got, {"[" + Object("2021-03-21T19:24:31Z", Beacon(1)) + "," + Object("2021-03-21T19:24:32Z", huge) + "," +
                Object("2021-03-21T19:24:33Z", Beacon(3)) + "]"});
  EXPECT_EQ(Records(*got.state), "2021-03-21 19:24:31 1\n");
  // Guards the index into Notes() on the next line.
  ASSERT_EQ(got.collection.Notes().size(), 1u);
  // Only the fixed start of the note is checked; the byte it names is left open.
  EXPECT_TRUE(got.collection.Notes()[0].starts_with("f1: a value longer than 1048576 bytes near byte "))
      << got.collection.Notes()[0];
}

TEST(SatnogsJson, AValueTooLargeToHoldLosesOnlyItsObject) {
  // Valid JSON that no double or UTF-16 text holds: the object (or item) is skipped and
  // counted, the list read on. Each case stands between two good objects.
  struct UnholdableCase {
    std::string_view name;
    std::string item;
  };
  const std::string digits(400, '7');
  const UnholdableCase cases[] = {
      {"an exponent past a double", Object("2021-03-21T19:24:32Z", Beacon(2), R"(, "x": 1e400)")},
      {"400 digits, last member", R"({"timestamp": "2021-03-21T19:24:32Z", "frame": ")" + Beacon(2) + R"(", "n": )" +
                                      digits + "}"},
      {"400 negative digits, first member", R"({"n": -)" + digits + R"(, "timestamp": "2021-03-21T19:24:32Z"})"},
      {"deep inside the object, brackets in strings after it",
       Object("2021-03-21T19:24:32Z", Beacon(2), R"(, "decoded": {"a": [1, [1e999, "]}", {"b": "\"}]"}]]})")},
      {"a lone high surrogate inside the frame", Object("2021-03-21T19:24:32Z", R"(\ud800AB)")},
      {"a lone high surrogate closing its string", Object("2021-03-21T19:24:32Z", R"(\ud800)")},
      {"a high surrogate before an escaped quote", Object("2021-03-21T19:24:32Z", R"(\ud800\"}, {\"x)")},
      {"a high surrogate before another escape", Object("2021-03-21T19:24:32Z", R"(\ud800\u0041)")},
      {"a lone low surrogate in a name", R"({"\udc00": 1, "timestamp": "2021-03-21T19:24:32Z"})"},
      {"an item that is such a number", "1e400"},
      {"an item that is a list holding one", R"([2, 1e400, 3])"},
      {"an item that is such a string", R"("\ud800")"},
  };
  const std::string first = Object("2021-03-21T19:24:31Z", Beacon(1)), last = Object("2021-03-21T19:24:33Z", Beacon(3));
  for (const UnholdableCase& c : cases) {
    // Each item is tried as a middle item of a list, twice inside a paged answer, and as the final
    // item with no good object after it.
    for (const std::string& text :
         {"[" + first + ",\n " + c.item + " ,\n" + last + "]",
          R"({"count": 3, "results": [)" + first + "," + c.item + "," + c.item + "," + last + R"(], "next": null})",
          "[" + first + "," + c.item + "]"}) {
      for (std::size_t chunk : {std::size_t{1} << 18, std::size_t{3}}) {
        SCOPED_TRACE(std::string(c.name) + ": " + text + ", pieces of " + std::to_string(chunk));
        Collected got;
        Collect(got, {text}, chunk);
        // The third form has no last object, so only the first record is expected there.
        const bool hasLast = text.find(last) != std::string::npos;
        EXPECT_EQ(Records(*got.state), hasLast ? "2021-03-21 19:24:31 1\n2021-03-21 19:24:33 3\n" : "2021-03-21 19:24:31 1\n");
        // The paged form holds the item twice, so two objects are skipped there and one in the
        // others.
        EXPECT_EQ(got.collection.SkippedObjects(), text.starts_with("{") ? 2 : 1);
        EXPECT_EQ(got.collection.Notes(), std::vector<std::string>{});
      }
    }
  }

  // What follows is read as strictly as ever: an error after the skipped item is told
  // at its own byte; such a value cut off by the end, or outside the list, ends the file.
  struct BrokenAfter {
    std::string_view name;
    std::string text;
    int records;
    std::int64_t skipped;
    std::string note;
  };
  // 1e400 is skipped, then first and last follow with no comma between them; rfind gives the
  // 0-based index of last's opening brace, and adding 1 turns it into the 1-based byte the note
  // names.
  const std::string skipped = "[" + first + ", 1e400, " + first + " " + last + "]";
  // In the case with no item after the comma, the closing bracket after ", 1e400, " stands at
  // 0-based index first.size() + 10, which is byte first.size() + 11; in the case before the list,
  // the 1e400 spans bytes 11 to 15, and the note names its last byte.
  const BrokenAfter broken[] = {
      {"a missing comma after it", skipped, 1, 2,
       "f1: not valid JSON at byte " + std::to_string(skipped.rfind(last) + 1) + "; what came before it was read"},
      {"a comma with no item after it", "[" + first + ", 1e400, ]", 1, 2,
       "f1: not valid JSON at byte " + std::to_string(first.size() + 11) + "; what came before it was read"},
      {"cut off inside its string", "[" + first + R"(, "\ud800 )", 1, 1,
       "f1: not valid JSON at byte " + std::to_string(first.size() + 11) + "; what came before it was read"},
      {"before the list", R"({"count": 1e400, "results": [)" + first + "]}", 0, 0,
       "f1: nothing readable: not valid JSON at byte 15"},
  };
  for (const BrokenAfter& c : broken) {
    SCOPED_TRACE(c.name);
    Collected got;
    Collect(got, {c.text});
    EXPECT_EQ(got.state->store.Count(), c.records);
    EXPECT_EQ(got.collection.SkippedObjects(), c.skipped);
    EXPECT_EQ(got.collection.Notes(), std::vector<std::string>{c.note});
  }
}

// Times rise with i while the file lists them latest first, each line twice, so Finish must sort,
// merge each pair and keep the earliest kRecordCapacity beacons.
TEST(SatnogsStore, TheEarliestBeaconsFillTheStoreAndTheRestAreDropped) {
  // Distinct beacons, latest first, each heard twice; three more than the store holds.
  const int count = kRecordCapacity + 3;
  std::string file;
  for (int i = count - 1; i >= 0; --i) {
    char time[32];
    // i is spread over day, hour, minute and second: i = 3661 gives 01:01:01 on day 01, so each i
    // has a time of its own.
    std::snprintf(time, sizeof time, "2022-01-%02d %02d:%02d:%02d", 1 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60);
    file += Line(time, Beacon(static_cast<std::uint32_t>(i)));
    file += Line(time, Beacon(static_cast<std::uint32_t>(i)));
  }
  Collected got;
  Collect(got, {file});
  const Reading& s = *got.state;
  ASSERT_EQ(s.store.Count(), kRecordCapacity);
  EXPECT_EQ(s.store.Dropped(), 3);
  // Every beacon was heard twice, so count pairs are merged, including the three beacons that are
  // later dropped.
  EXPECT_EQ(got.collection.DuplicatesMerged(), count);
  // The earliest beacon, i = 0, comes first, with on-board time 0.
  EXPECT_EQ(s.store[1].RxTime, "2022-01-01 00:00:00");
  EXPECT_EQ(s.store[1].ObcTime, "0");
  EXPECT_EQ(s.store[kRecordCapacity].ObcTime, std::to_string(kRecordCapacity - 1));
  for (int r = 2; r <= kRecordCapacity; ++r) {
    // Strictly rising times show both the sort and that no duplicate survived.
    ASSERT_LT(s.store[r - 1].RxTime.str(), s.store[r].RxTime.str()) << r;
  }
  EXPECT_EQ(DumpRecord(s.store[1]).substr(0, 41), "rx=2022-01-01 00:00:00 call=VZ4QLP obc=0 ");
}

TEST(SatnogsStore, FinishFillsOnlyTheRoomLeft) {
  Collected got;
  // One place is left, so of the two beacons only the earlier by time enters and the other is
  // dropped.
  AppendBlankRecords(got.state->store, kRecordCapacity - 1);
  Collect(got, {Line("2017-04-01 04:17:59", Beacon(2)) + Line("2017-04-01 04:17:58", Beacon(1))});
  EXPECT_EQ(got.state->store.Count(), kRecordCapacity);
  EXPECT_EQ(got.state->store[kRecordCapacity].ObcTime, "1") << "the earlier one";
  EXPECT_EQ(got.state->store.Dropped(), 1);
}

TEST(SatnogsTime, Forms) {
  // A text, how many characters ParseSatnogsTime takes from its start, and the text
  // SatnogsTimeText gives back.
  struct TimeCase {
    std::string_view text;
    std::size_t length;  // 0: not a time
    std::string_view shown = {};
  };
  // Accepted forms stop at the end of the time, so a trailing separator or hex is not taken: the
  // case with a vertical bar takes 25 of its 26 characters. Fractions are dropped from the shown
  // time, and a leap day in a century year not divisible by 400 is refused.
  const TimeCase cases[] = {
      {"2017-04-01 04:17:58", 19, "2017-04-01 04:17:58"},
      {"2017-04-01T04:17:58Z", 20, "2017-04-01 04:17:58"},
      {"2000-02-29T23:59:59.123456Z", 27, "2000-02-29 23:59:59"},
      {"2021-03-21T19:24:31+00:00", 25, "2021-03-21 19:24:31"},
      {"2021-03-21T19:24:31-00:00|", 25, "2021-03-21 19:24:31"},
      {"0000-01-01 00:00:00,AB", 19, "0000-01-01 00:00:00"},
      {"9999-12-31 23:59:59", 19, "9999-12-31 23:59:59"},
      {"1900-02-29 00:00:00", 0},
      {"2021-03-21t19:24:31", 0},
      {"2021-03-21T19:24:31.Z", 0},
      {"2021-03-21T19:24:31+01:00", 0},
      {"2021-03-21T19:24:31+00", 0},
      {"2021-00-21 19:24:31", 0},
      {"2021-03-00 19:24:31", 0},
      {"2021/03/21 19:24:31", 0},
      {"-021-03-21 19:24:31", 0},
      {"", 0},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    SatnogsTime time = 0;
    EXPECT_EQ(ParseSatnogsTime(c.text, time), c.length);
    if (c.length != 0) {
      EXPECT_EQ(SatnogsTimeText(time), c.shown);
    }
  }
  // Parsed times order like the calendar across a year boundary.
  SatnogsTime earlier = 0, later = 0;
  ParseSatnogsTime("2019-12-31 23:59:59", earlier);
  ParseSatnogsTime("2020-01-01 00:00:00", later);
  EXPECT_LT(earlier, later);
}

TEST(SatnogsFile, FilesAreReadAndUnopenableOnesReported) {
  TempDir dir;
  SatnogsCollection collection;
  // A default-built sink is enough for these reads.
  const ReadSink sink;
  EXPECT_TRUE(collection.ReadSatnogsFile(dir.Write("frames.json", "[" + Object("2021-03-21T19:24:31Z", Beacon(1)) + "]"), sink));
  EXPECT_TRUE(collection.ReadSatnogsFile(dir.Write("frames.txt", Line("2021-03-21 19:24:30", Beacon(1))), sink))
      << "the format comes from the content, not the name";
  const ReadResult missing = collection.ReadSatnogsFile(dir.File("missing.csv"), sink);
  EXPECT_EQ(missing.status, ReadStatus::CannotOpen);
  EXPECT_EQ(missing.error, ENOENT);
  // Opening a directory is refused with EISDIR rather than read as empty.
  const ReadResult folder = collection.ReadSatnogsFile(dir.path().string(), sink);
  EXPECT_EQ(folder.status, ReadStatus::CannotOpen);
  EXPECT_EQ(folder.error, EISDIR);
  auto state = FreshReading();
  collection.Finish(state->store);
  // Both files held the same beacon; the CSV line's earlier time is the one kept, and one merge is
  // counted.
  EXPECT_EQ(Records(*state), "2021-03-21 19:24:30 1\n");
  EXPECT_EQ(collection.DuplicatesMerged(), 1);

  // ReadLog reads one download on its own.
  auto single = FreshReading();
  // frames.json is still on disk, so here it is read again by itself into a fresh store.
  ASSERT_TRUE(ReadLog(single->store, single->carry, LogKind::Satnogs, dir.File("frames.json"), sink));
  EXPECT_EQ(Records(*single), "2021-03-21 19:24:31 1\n");
}

// A read cut off by a cancel (or a failure) keeps what came before it, and the line or
// object it cut off is neither read nor counted as unreadable.
TEST(SatnogsFile, WhatACancelCutsOffIsNeitherReadNorSkipped) {
  // Each text ends mid-line or mid-object, as a read cut short would.
  const std::string cases[] = {
      Line("2021-03-21 19:24:31", Beacon(1)) + "2021-03-21 19:24:32|" + Beacon(2).substr(0, 30),
      "[" + Object("2021-03-21T19:24:31Z", Beacon(1)) + R"(, {"timestamp": "2021-03-21T19:2)",
  };
  for (const std::string& text : cases) {
    // The first character, a digit or a bracket, names the form in the trace.
    SCOPED_TRACE(text.substr(0, 1));
    std::atomic<bool> cancel{false};
    bool given = false;
    const SatnogsSource source = [&](char* buffer, std::size_t size) -> std::size_t {
      if (given) return 0;
      given = true;
      // The cancel is set while the first piece is handed over, so the reader sees it before
      // asking for more.
      cancel = true;  // the next piece is never asked for
      std::memcpy(buffer, text.data(), std::min(size, text.size()));
      return std::min(size, text.size());
    };
    Capture capture;
    ReadSink sink = capture.sink();
    sink.cancel = &cancel;
    SatnogsCollection collection;
    EXPECT_EQ(collection.ReadSatnogsSource(source, "f1", sink).status, ReadStatus::Cancelled);
    auto state = FreshReading();
    collection.Finish(state->store);
    // Only the complete first entry is a record, and the cut-off one adds no skipped count, so the
    // summary stays empty.
    EXPECT_EQ(Records(*state), "2021-03-21 19:24:31 1\n");
    EXPECT_EQ(SatnogsSummary(collection), "");
    EXPECT_TRUE(collection.Notes().empty());
  }
}

TEST(SatnogsFile, ReadErrorIsToldAndTheBeaconsBeforeItStay) {
  // Reading /proc/self/mem from its start fails with EIO on Linux; where it does not, the test is
  // skipped.
  if (!testutil::EioFileFails()) GTEST_SKIP() << "/proc/self/mem gives no EIO here";
  TempDir dir;
  const std::string good = dir.Write("good.csv", Line("2021-03-21 19:24:31", Beacon(1)));
  auto state = FreshReading();
  const std::unique_ptr<LogReader> reader = MakeLogReader(LogKind::Satnogs);
  ASSERT_TRUE(reader->ReadFile(state->store, state->carry, good, {}));
  const ReadResult failed = reader->ReadFile(state->store, state->carry, "/proc/self/mem", {});
  EXPECT_EQ(failed.status, ReadStatus::ReadError);
  EXPECT_EQ(failed.error, EIO);
  EXPECT_EQ(ReadFailureText(failed), "cannot be read: Input/output error");
  // Finish still moves the record from the good file into the store after the failed read.
  reader->Finish(state->store, {});
  EXPECT_EQ(Records(*state), "2021-03-21 19:24:31 1\n");
  EXPECT_TRUE(reader->Remarks().empty()) << "the failure is told, not a note about the file";

  // ReadLog of the download alone fails the same way.
  auto alone = FreshReading();
  EXPECT_EQ(ReadLog(alone->store, alone->carry, LogKind::Satnogs, "/proc/self/mem", {}).status, ReadStatus::ReadError);
}

// Runs body in a child process; its exit code, or -1 when it has not ended within limit
// (it is then killed): a read that cannot be stopped must not hang the tests.
int InChildWithin(std::chrono::milliseconds limit, const std::function<int()>& body) {
  // In the child, _exit ends the process with body's result without running exit handlers or test
  // teardown inherited from the parent.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Polls every 10 ms without blocking until the child ends or the limit passes.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // Past the limit the child is killed and reaped, so no zombie is left behind.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal gives 100 plus the signal number, so SIGSEGV (11) gives 111, which
  // keeps it apart from small exit codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(SatnogsFile, FifoWithoutWriterAndEndlessDeviceAreCancelled) {
  TempDir dir;
  const std::string fifo = dir.File("frames.csv");
  // Opening a FIFO for reading blocks until a writer opens it, and none ever does here; /dev/zero
  // never ends.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    // The read runs in a child, so a read that ignores the cancel is killed after five seconds
    // instead of hanging the tests.
    const int code = InChildWithin(std::chrono::seconds(5), [&path] {
      std::atomic<bool> cancel{false};
      std::atomic<std::chrono::steady_clock::rep> cancelledAt{0};
      // After 50 ms the canceller records the moment it cancels, so the read's lateness can be
      // measured.
      std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The clock count is stored as its integer rep so that it fits in an atomic.
        cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
        cancel = true;
      });
      auto state = FreshReading();
      ReadSink sink;
      sink.cancel = &cancel;
      const ReadResult result = MakeLogReader(LogKind::Satnogs)->ReadFile(state->store, state->carry, path, sink);
      const auto end = std::chrono::steady_clock::now().time_since_epoch().count();
      canceller.join();
      if (result.status != ReadStatus::Cancelled) return 1;
      const auto late = std::chrono::steady_clock::duration(end - cancelledAt.load());
      // The read must end within 500 ms of the cancel; exit codes 1 and 2 tell the two kinds of
      // failure apart.
      return late < std::chrono::milliseconds(500) ? 0 : 2;
    });
    EXPECT_EQ(code, 0) << "1: not told as cancelled, 2: stopped long after the cancel, -1: never stopped";
  }
}

TEST(SatnogsFile, ProgressIsReportedPieceByPiece) {
  TempDir dir;
  std::string text;
  // Beacons with distinct n are added until the text passes 5 MiB, so several progress reports are
  // expected.
  for (std::uint32_t n = 0; text.size() < (std::size_t{5} << 20); ++n) text += Line("2021-03-21 19:24:31", Beacon(n));
  const std::string path = dir.Write("frames.csv", text);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;
  ReadSink sink;
  // Each report is kept as the bytes done and the total size.
  sink.progress = [&reported](std::uint64_t done, std::uint64_t size) { reported.emplace_back(done, size); };
  SatnogsCollection collection;
  ASSERT_TRUE(collection.ReadSatnogsFile(path, sink));
  ASSERT_GE(reported.size(), 2u);
  // Every report must give the full file size as the total, done must strictly grow, and the last
  // report must equal the size.
  for (std::size_t i = 0; i < reported.size(); ++i) {
    EXPECT_EQ(reported[i].second, text.size());
    if (i > 0) {
      EXPECT_GT(reported[i].first, reported[i - 1].first);
    }
  }
  EXPECT_EQ(reported.back().first, text.size());
}

// The word forms of the hex helpers stand in where SSE2 is not used: both are checked
// against a look-up per character, with every byte value in every place of sixteen digits.
TEST(SatnogsHex, WordFormsAndTheFormInUseAgreeWithALookUp) {
  // Sixteen digits of both cases taken from a different offset for each place, so the base text
  // also shifts.
  const std::string digits = "0123456789abcdefABCDEF0a1B2c3D4e";
  for (std::size_t place = 0; place < 16; ++place) {
    for (int value = 0; value < 256; ++value) {
      char text[17] = {};
      std::memcpy(text, digits.data() + place, 16);
      // The byte under test replaces the digit at place.
      text[place] = static_cast<char>(value);
      SCOPED_TRACE(testing::Message() << "byte " << value << " at " << place);
      bool allHex = true;
      std::uint64_t bytes = 0;
      std::string upper(text, 16);
      for (std::size_t i = 0; i < 16; ++i) {
        // The look-up table gives kNotHex for a non-digit, and any such digit makes the whole text
        // non-hex.
        const std::uint8_t digit = kHexDigitValue[static_cast<unsigned char>(text[i])];
        allHex = allHex && digit != kNotHex;
        // Each pair of digits makes a byte, the first digit as the high half, and byte j lands at
        // bits 8j: a text starting "1A" gives 0x1A in the lowest byte.
        bytes |= std::uint64_t{static_cast<std::uint8_t>(digit << (i % 2 == 0 ? 4 : 0))} << (8 * (i / 2));
        // The expected upper-case form changes only a to f.
        if (text[i] >= 'a' && text[i] <= 'f') upper[i] = static_cast<char>(text[i] - 'a' + 'A');
      }
      std::uint64_t badWords = 0, badInUse = 0;
      const std::uint64_t words = satnogs::words::Hex16(text, badWords);
      const std::uint64_t inUse = satnogs::Hex16(text, badInUse);
      // A nonzero bad mask means some digit was not hex.
      EXPECT_EQ(badWords == 0, allHex);
      EXPECT_EQ(badInUse == 0, allHex);
      EXPECT_EQ(satnogs::words::AllHex16(text), allHex);
      EXPECT_EQ(satnogs::AllHex16(text), allHex);
      if (allHex) {
        EXPECT_EQ(words, bytes);
        EXPECT_EQ(inUse, bytes);
        std::string wordsUpper(text, 16), inUseUpper(text, 16);
        satnogs::words::Upper16(wordsUpper.data());
        satnogs::Upper16(inUseUpper.data());
        EXPECT_EQ(wordsUpper, upper);
        EXPECT_EQ(inUseUpper, upper);
      }
      // Stops at the first failing value, so that one fault does not flood the output with
      // thousands of messages.
      if (HasFailure()) return;
    }
  }
}

// The frame downloads' fast time reader takes exactly the calendar times the plain one does.
TEST(DateTimeForm, DownloadTimesFollowTheSameCalendar) {
  // A fixed seed draws the same 20000 times on every run.
  std::mt19937 random(7);
  // Each range reaches past the valid values (month 0 to 13, day 0 to 32, hour 0 to 25, minute and
  // second 0 to 61), and the years include century years with and without leap days, so both
  // accepted and refused times are drawn.
  std::uniform_int_distribution<int> year(1890, 2110), month(0, 13), day(0, 32), hour(0, 25), minute(0, 61);
  for (int i = 0; i < 20000; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year(random), month(random), day(random),
                  hour(random), minute(random), minute(random));
    CivilTime plain;
    SatnogsTime fast = 0;
    // The fast form accepts only when it takes all 19 characters, and that must match the plain
    // reader's answer.
    ASSERT_EQ(ParseSatnogsTime(text, fast) == 19, ReadDateTime(text, plain)) << text;
  }
}

}  // namespace
}  // namespace bt
