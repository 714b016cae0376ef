// beacon-decode's outputs, made from the records read: the CSV table, the TLM report, the
// record listing, the table of passes, the table with times and the check, written to
// the output file or standard output; and the limits they judge by.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "app/decode_options.h"
#include "core/limits.h"
#include "core/record_store.h"
#include "export/writers.h"

namespace decode {

// The nine channel values as the window shows them.
bt::ChannelTexts DisplayTexts(const bt::TelemetryRecord& record, char decimalSeparator);

// Appends a record text (ISO-8859-1 bytes) as UTF-8 for a terminal, control characters as '?'.
void AppendForTerminal(std::string& out, std::string_view latin1);

// The lines of records first..last, one per record, in pieces of some 64 KiB: a time
// line, which may be any length, goes out a stretch at a time and is never copied whole.
// Lines are numbered from firstNumber (live, past the store's capacity, the numbers go
// on while the records' places in the store stay at most the capacity).
class RecordLines {
 public:
  RecordLines(const bt::RecordStore& store, int first, int last, char decimalSeparator, std::int64_t firstNumber)
      : store_(store), next_(first), last_(last), decimalSeparator_(decimalSeparator), numberOffset_(firstNumber - first) {}

  // Appends the next piece; false once the last line is in.
  bool operator()(std::string& out) {
    constexpr std::size_t kPieceBytes = 64 * 1024;
    while (next_ <= last_ && out.size() < kPieceBytes) {
      const bt::TelemetryRecord& record = store_[next_];
      const std::string_view time = record.RxTime.view();
      if (timeDone_ == 0) {
        out += std::to_string(next_ + numberOffset_);
        out += '\t';
      }
      const std::size_t take = std::min(time.size() - timeDone_, kPieceBytes);
      AppendForTerminal(out, time.substr(timeDone_, take));
      timeDone_ += take;
      if (timeDone_ < time.size()) continue;
      for (const std::string_view field : {std::string_view(record.Callsign), std::string_view(record.ObcTime)}) {
        out += '\t';
        AppendForTerminal(out, field);
      }
      for (const std::string& value : DisplayTexts(record, decimalSeparator_)) {
        out += '\t';
        AppendForTerminal(out, value);
      }
      out += '\n';
      ++next_;
      timeDone_ = 0;
    }
    return next_ <= last_;
  }

 private:
  const bt::RecordStore& store_;
  int next_;
  int last_;
  char decimalSeparator_;
  std::int64_t numberOffset_;
  std::size_t timeDone_ = 0;  // characters of the next record's time already out
};

// Writes content, or the pieces next gives, to standard output: empty on success, else why not.
std::string WriteStandardOutput(std::string_view content);
std::string WriteStandardOutput(const std::function<bool(std::string&)>& next);

// The input that the output file is (by device and inode); null when it is none of them.
const std::string* OutputAmongInputs(const Options& options);

// The limits --table, --check and --passes judge by (the --limits FILE, or the first
// limits.ini found). False, after telling why, when the --limits FILE cannot be read.
bool LoadLimits(const Options& options, bt::Limits& limits);

// Writes what was asked for from the records read; listedAlready: the record lines went
// to standard output as they came. The exit status.
int WriteOutput(const Options& options, const bt::Limits& limits, const bt::RecordStore& store, bool listedAlready);

}  // namespace decode
