#include "app/decode_outputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/passes.h"
#include "core/settings.h"
#include "core/telemetry.h"
#include "export/pass_csv.h"
#include "export/table.h"
#include "export/events_csv.h"
#include "export/writers.h"

namespace decode {

bt::ChannelTexts DisplayTexts(const bt::TelemetryRecord& record, char decimalSeparator) {
  bt::ChannelTexts values;
  for (std::size_t c = 0; c < values.size(); ++c) {
    values[c] = bt::FormatDisplay(static_cast<int>(c), record.Values[c], decimalSeparator);
  }
  return values;
}

// Record texts are ISO-8859-1 bytes straight from the log. A terminal gets them as UTF-8,
// and every control character, C1 controls included, becomes '?': a stray ESC or CSI in a
// callsign must not take the terminal over, and a tab must not shift the columns.
void AppendForTerminal(std::string& out, std::string_view latin1) {
  for (std::size_t i = 0; i < latin1.size(); ++i) {
    // A run of printable ASCII goes over as it is, in one append.
    std::size_t run = i;
    while (run < latin1.size() && static_cast<unsigned char>(latin1[run]) - 0x20u < 0x5Fu) ++run;
    out.append(latin1, i, run - i);
    if (run == latin1.size()) break;
    i = run;
    const char ch = latin1[i];
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
      out += '?';
    } else if (byte < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
}

// Returns the empty text on success, otherwise why standard output failed.
std::string WriteStandardOutput(std::string_view content) {
  errno = 0;
  if (std::fwrite(content.data(), 1, content.size(), stdout) != content.size() || std::fflush(stdout) != 0) {
    return errno != 0 ? std::strerror(errno) : "write error";
  }
  return {};
}

// The same with content in pieces, as WriteFileAtomically takes them.
std::string WriteStandardOutput(const std::function<bool(std::string&)>& next) {
  std::string piece;
  for (bool more = true; more;) {
    piece.clear();
    more = next(piece);
    if (std::string error = WriteStandardOutput(piece); !error.empty()) return error;
  }
  return {};
}

// The input that the output file is, by device and inode, so that another spelling of
// the name or a link is caught as well; null when it is none of them.
const std::string* OutputAmongInputs(const Options& options) {
  struct stat output {};
  if (!options.output || ::stat(options.output->c_str(), &output) != 0) return nullptr;
  for (const std::string& path : options.files) {
    struct stat input {};
    if (::stat(path.c_str(), &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
      return &path;
    }
  }
  return nullptr;
}

namespace {

std::string PassTableText(const Options& options, const bt::Limits& limits, const bt::RecordStore& store) {
  const int gapMinutes = options.passGapMinutes.value_or(bt::kDefaultPassGapMinutes);
  const bt::PassTable table = bt::FindPasses(store.Records(), limits, gapMinutes * 60);
  if (table.untimedRecords > 0) {
    const bool one = table.untimedRecords == 1;
    PrintError(std::to_string(table.untimedRecords) + (one ? " record" : " records") +
               " without a readable reception time " + (one ? "is" : "are") + " in no pass");
  }
  return bt::PassCsv(table.passes);
}

// One line per record beyond a red limit or in a red mode: number, reception time,
// satellite and its red findings, tab-separated; true in found when there is one.
std::string CheckLines(const bt::RecordStore& store, const bt::Limits& limits, bool& found) {
  std::string out;
  found = false;
  for (int r = 1; r <= store.Count(); ++r) {
    const bt::TelemetryRecord& record = store[r];
    const std::vector<std::string> findings = bt::RedFindings(record, limits);
    if (findings.empty()) continue;
    found = true;
    out += std::to_string(r);
    out += '\t';
    out += bt::ReceptionIso(record);
    out += '\t';
    const std::string_view satellite = bt::SatelliteName(record.Callsign);
    AppendForTerminal(out, satellite.empty() ? std::string_view(record.Callsign) : std::string_view(satellite));
    out += '\t';
    for (std::size_t i = 0; i < findings.size(); ++i) {
      if (i > 0) out += "; ";
      out += findings[i];
    }
    out += '\n';
  }
  return out;
}

}  // namespace

// The limits --table and --check judge by: the --limits FILE, which must be readable, or
// the first limits.ini found; none when there is none. Bad lines are told once. False,
// after telling why, when the --limits FILE cannot be read.
bool LoadLimits(const Options& options, bt::Limits& limits) {
  std::optional<std::string> path = options.limits;
  if (path) {
    struct stat info {};
    int error = ::stat(path->c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error == 0) {
      std::FILE* file = std::fopen(path->c_str(), "rb");
      if (file == nullptr) {
        error = errno;
      } else {
        std::fclose(file);
      }
    }
    if (error != 0) {
      PrintError("cannot read the limits " + *path + ": " + std::strerror(error));
      return false;
    }
  } else {
    path = bt::FindConfigFile(bt::ConfigFolders(bt::ProgramFolder()), bt::kLimitsFileName);
    if (!path) return true;
  }
  bt::LimitsFile file = bt::ReadLimitsFile(*path);
  if (!file.refused.empty()) {
    PrintError("cannot read the limits " + *path + ": " + file.refused);
    return !options.limits;
  }
  for (const std::string& line : bt::LimitsProblemLines(file.problems)) PrintError(*path + ": " + line);
  limits = file.limits;
  return true;
}

// Writes what was asked for from the records read; listedAlready: the record lines went
// to standard output as they came.
int WriteOutput(const Options& options, const bt::Limits& limits, const bt::RecordStore& store, bool listedAlready) {
  std::string content;
  bool beyondLimits = false;
  // The tables, the long outputs, go out in pieces rather than whole.
  std::optional<bt::CsvPieces> csv;
  std::optional<RecordLines> records;
  std::optional<bt::TimeTablePieces> table;
  std::optional<bt::orbit::OrbitSky> sky;
  switch (options.mode) {
    case OutputMode::Csv:
      csv.emplace(store, bt::ChannelNames(), options.decimalSeparator);
      break;
    case OutputMode::Passes:
      content = PassTableText(options, limits, store);
      break;
    case OutputMode::Table:
      sky = bt::app::LoadOrbitSky(options.orbit, bt::FindSettingsFile(bt::ConfigFolders(bt::ProgramFolder())),
                                  PrintError);
      table.emplace(store, limits, sky ? &*sky : nullptr);
      break;
    case OutputMode::Check:
      content = CheckLines(store, limits, beyondLimits);
      break;
    case OutputMode::Events:
      content = bt::EventsCsv(bt::FindLimitEvents(store.Records(), limits));
      break;
    case OutputMode::Records:
      if (!listedAlready) records.emplace(store, 1, store.Count(), options.decimalSeparator, 1);
      break;
    case OutputMode::Tlm: {
      if (options.tlmRecord < 1 || options.tlmRecord > store.Count()) {
        PrintError("there is no record " + std::to_string(options.tlmRecord) + ": the logs hold " +
                   std::to_string(store.Count()) + (store.Count() == 1 ? " record" : " records"));
        return kExitFailure;
      }
      const bt::TelemetryRecord& record = store[static_cast<int>(options.tlmRecord)];
      content = bt::TlmReport(bt::SatelliteCaption(record.Callsign), bt::ChannelNames(),
                              DisplayTexts(record, options.decimalSeparator), bt::ChannelUnits());
      break;
    }
  }
  const std::function<bool(std::string&)> next = [&csv, &records, &table, &content](std::string& piece) {
    if (csv) return (*csv)(piece);
    if (records) return (*records)(piece);
    if (table) return (*table)(piece);
    piece.swap(content);
    return false;
  };

  if (store.Dropped() > 0) {
    PrintError(std::to_string(store.Dropped()) + " beacon" + (store.Dropped() == 1 ? "" : "s") +
               " beyond the first " + std::to_string(bt::kRecordCapacity) + " records were dropped");
  }
  if (store.RolledOff() > 0) {
    PrintError(std::to_string(store.RolledOff()) + " oldest record" + (store.RolledOff() == 1 ? "" : "s") +
               " left to keep the newest " + std::to_string(bt::kRecordCapacity));
  }

  if (options.output) {
    const std::string error = bt::WriteFileAtomically(*options.output, next);
    if (!error.empty()) {
      PrintError("cannot write " + *options.output + ": " + error);
      return kExitFailure;
    }
  } else {
    const std::string error = WriteStandardOutput(next);
    if (!error.empty()) {
      PrintError("cannot write to standard output: " + error);
      return kExitFailure;
    }
  }
  return beyondLimits ? kExitBeyondLimits : kExitOk;
}

}  // namespace decode
