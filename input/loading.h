// What the loading command does apart from its dialog and widgets: the kinds of log,
// the dialog's selection text and the reading of one chosen file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/telemetry.h"
#include "input/read_sink.h"

namespace bt {

// Satnogs: the ground-station network's frame downloads (input/satnogs_reader.h), whose
// files are collected and turned into records only after the last one.
enum class LogKind { Kiss, Text, Satnogs };

// The selection text must fit this many characters, or nothing is read.
inline constexpr std::size_t kMaxSelectionChars = 2048;

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The dialog's selection text for paths: one path as it is; several as the folder of the
// first, then a NUL and the file name for each.
std::string SelectionText(const std::vector<std::string>& paths);

// The full paths a selection text stands for: without NUL the text itself; otherwise the
// folder (first piece) joined with each further piece by a separator, which is added even
// when the folder already ends in one.
std::vector<std::string> SplitSelection(std::string_view selection);

// Reads one file with the reader of kind: KISS logs add to the records, a text log starts
// them again from 0, a frame download adds its merged, ordered beacons (a command of
// several downloads collects them with a SatnogsCollection instead).
ReadResult ReadLog(SharedState& state, LogKind kind, const std::string& path, const ReadSink& sink);

}  // namespace bt
