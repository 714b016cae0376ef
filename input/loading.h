// What the loading command does apart from its dialog and widgets: the kinds of log,
// the dialog's selection text and the reading of one chosen file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/beacon.h"
#include "core/read_carry.h"
#include "core/record_store.h"
#include "input/read_sink.h"

namespace bt {

// Satnogs: the ground-station network's frame downloads (input/satnogs_reader.h), whose
// files are collected and turned into records only after the last one.
enum class LogKind { Kiss, Text, Satnogs };

// The kind of source a kind of log's beacons are.
constexpr BeaconSource SourceOfLog(LogKind kind) {
  switch (kind) {
    case LogKind::Kiss: return BeaconSource::KissLog;
    case LogKind::Text: return BeaconSource::TextLog;
    case LogKind::Satnogs: return BeaconSource::Download;
  }
  return BeaconSource::KissLog;
}

// The selection text must fit this many characters, or nothing is read. Characters, not
// bytes: a name with "ä" counts it once.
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

// The characters of a UTF-8 text (its bytes that start a character).
std::size_t CharacterCount(std::string_view utf8);

// Reads one file with the reader of kind: KISS logs add to the records, a text log starts
// them again from 0, a frame download adds its merged, ordered beacons, those read before
// a failure included (a command of several downloads reads them with one LogReader).
ReadResult ReadLog(RecordStore& store, ReadCarry& carry, LogKind kind, const std::string& path, const ReadSink& sink);

// The reader of one loading command: it reads the command's files one after the other.
// What the files carry from one to the next is the ReadCarry the caller passes to each. A kind that gathers its files first and
// files the records only once it has them all does that in Finish, after the last file
// (or the file that ended the command).
class LogReader {
 public:
  virtual ~LogReader() = default;
  virtual ReadResult ReadFile(RecordStore& store, ReadCarry& carry, const std::string& path, const ReadSink& sink) = 0;
  // Whether Finish has anything to do: a caller may then skip it.
  virtual bool NeedsFinish() const { return false; }
  virtual void Finish(RecordStore& /*store*/, const ReadSink& /*sink*/) {}
  // What the command's status line adds after the last path, e.g. how many duplicates were
  // merged; empty when there is nothing to tell.
  virtual std::string Notes() const { return {}; }
  // What the command-line decoder tells on standard error after Finish, a line each: what
  // could not be read in each file, then the counts (without the file names that the
  // lines before give).
  virtual std::vector<std::string> Remarks() const { return {}; }
};

// A reader for the files of one command of kind. Frame downloads are all collected in
// one SatnogsCollection, whose beacons become records in Finish.
std::unique_ptr<LogReader> MakeLogReader(LogKind kind);

// What a failed read is told as after the path: "cannot be opened: REASON", "reading
// cancelled" and so on; empty for a success.
std::string ReadFailureText(const ReadResult& result);

}  // namespace bt
