// The CSV table of all records, the TLM report of the record on display, and the names
// and safe writing of the files they go to.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/record_store.h"
#include "core/telemetry.h"

namespace bt {

using ChannelTexts = std::array<std::string, kChannelCount>;

inline constexpr std::string_view kTlmCredit = "VALMORA-5 / TESK-RN4 ground station beacon telemetry";

// The channel names and the units of the channel table, as the window's captions hold them.
ChannelTexts ChannelNames();
ChannelTexts ChannelUnits();

// Appends a CSV field as RFC 4180 has it: quoted only when it holds a comma, a quote or a
// line end, a quote inside doubled.
void AppendCsvField(std::string& out, std::string_view field);

// Text padded with spaces to width; never cut.
std::string PadRight(std::string_view text, int width);

// Head line of the channel captions, then records 1..Count(), each value "0.00" and ";".
// Every line ends with CR LF.
std::string CsvTable(const RecordStore& store, const ChannelTexts& captions, char decimalSeparator);

// The same table in pieces, for writing it without holding it whole: each call appends
// the next piece (the head line, then up to 500 records) and returns false once the table
// is complete.
class CsvPieces {
 public:
  CsvPieces(const RecordStore& store, ChannelTexts captions, char decimalSeparator)
      : store_(store), captions_(std::move(captions)), decimalSeparator_(decimalSeparator) {}
  bool operator()(std::string& out);

 private:
  const RecordStore& store_;
  ChannelTexts captions_;
  char decimalSeparator_;
  int next_ = 0;  // 0: the head line; then the first record not yet written
};

// The eight-line report of what the window shows.
std::string TlmReport(std::string_view satelliteCaption, const ChannelTexts& names,
                      const ChannelTexts& values, const ChannelTexts& units);

// The log path up to the first "." of its file name, then extension (".csv", ".tlm").
// A file name without "." gets the extension appended. A dot in a folder name never
// counts, so the export always lands beside the log.
std::string ExportFileName(std::string_view logPath, std::string_view extension);

// Snapshot picture name: imageFolder, the log's base name (file name up to its last "."),
// then extension (".bmp"). Before any load, or for an empty file name, the base name is
// "snapshot".
std::string SnapshotFileName(std::string_view imageFolder, std::string_view logPath,
                             std::string_view extension);

// Writes content to a temporary file beside path and renames it over path only once it is
// complete, so a failed write leaves any earlier file intact. An existing file that the user
// may not open for writing is refused (EACCES or EPERM) and left as it is. A file that is
// replaced keeps its permission bits (and its owner where allowed); a symbolic link is
// followed and its target replaced. Returns the empty text on success, otherwise why it failed.
std::string WriteFileAtomically(const std::string& path, std::string_view content);
// The same with content in pieces: next appends the following piece to its argument (which
// it finds empty) and returns false after the last one.
std::string WriteFileAtomically(const std::string& path, const std::function<bool(std::string&)>& next);

// Whether both names reach one existing file (same device and inode): another spelling of
// a name, or a link, is caught as well.
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace bt
