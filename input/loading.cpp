/*
 * Turns the chosen paths into the dialog's selection text and back, counts the characters of UTF-8
 * text, and reads log files by their kind. KISS and text logs go straight to their own readers. A
 * frame download goes through a SatnogsReader, which gathers each file into one SatnogsCollection
 * and adds records to the store only in Finish. MakeLogReader gives a loading command one reader
 * for all its files, so the caller calls ReadFile for each file and then Finish once.
 * ReadFailureText turns a ReadResult into the words told after a path.
 */
#include "input/loading.h"

#include <cstring>

#include "input/hexdump_reader.h"
#include "input/kiss_reader.h"
#include "input/satnogs_reader.h"

namespace bt {

// Only the first path's folder is kept, and every other path gives just its name, e.g.
// {"/a/b.log", "/a/c.log"} gives "/a", NUL, "b.log", NUL, "c.log".
std::string SelectionText(const std::vector<std::string>& paths) {
  if (paths.size() == 1) return paths.front();
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const std::size_t slash = path.find_last_of(kPathSeparator);
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (i == 0) {
      // A root folder keeps its separator ("/", "C:\"), as the dialog returns it.
      const bool root = slash == 0 || (slash == 2 && path[1] == ':');
      text.assign(path, 0, slash == std::string::npos ? 0 : (root ? slash + 1 : slash));
    }
    text += '\0';
    text.append(path, nameStart);
  }
  return text;
}

// Reverses SelectionText. "/a", NUL, "b", NUL, "c" splits into "/a/b" and "/a/c"; a folder of "/"
// gives "//b".
std::vector<std::string> SplitSelection(std::string_view selection) {
  std::vector<std::string> paths;
  std::size_t nul = selection.find('\0');
  if (nul == std::string_view::npos) {
    paths.emplace_back(selection);
    return paths;
  }
  const std::string_view folder = selection.substr(0, nul);
  while (nul != std::string_view::npos) {
    const std::size_t begin = nul + 1;
    nul = selection.find('\0', begin);
    std::string path(folder);
    path += kPathSeparator;
    // The last piece has no NUL after it, so it runs to the end of the text.
    path += selection.substr(begin, nul == std::string_view::npos ? nul : nul - begin);
    paths.push_back(std::move(path));
  }
  return paths;
}

std::size_t CharacterCount(std::string_view utf8) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "ä" (C3 A4) counts
  // once.
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

ReadResult ReadLog(RecordStore& store, ReadCarry& carry, LogKind kind, const std::string& path, const ReadSink& sink) {
  switch (kind) {
    case LogKind::Kiss:
      return ReadKissLog(store, carry, path, sink);
    case LogKind::Text:
      return ReadHexDumpLog(store, carry, path, sink);
    case LogKind::Satnogs:
      break;
  }
  // The beacons read before a failure stay, as the frames of a KISS log do.
  const std::unique_ptr<LogReader> downloads = MakeLogReader(LogKind::Satnogs);
  const ReadResult result = downloads->ReadFile(store, carry, path, sink);
  downloads->Finish(store, sink);
  return result;
}

namespace {

class SingleKindReader final : public LogReader {
 public:
  explicit SingleKindReader(LogKind kind) : kind_(kind) {}
  ReadResult ReadFile(RecordStore& store, ReadCarry& carry, const std::string& path, const ReadSink& sink) override {
    return ReadLog(store, carry, kind_, path, sink);
  }

 private:
  LogKind kind_;
};

// Frame downloads are merged and ordered across all files of a command, so their records
// come only in Finish.
class SatnogsReader final : public LogReader {
 public:
  ReadResult ReadFile(RecordStore& /*store*/, ReadCarry& /*carry*/, const std::string& path,
                      const ReadSink& sink) override {
    return collection_.ReadSatnogsFile(path, sink);
  }
  bool NeedsFinish() const override { return true; }
  void Finish(RecordStore& store, const ReadSink& /*sink*/) override {
    collection_.Finish(store);
    notes_ = SatnogsSummary(collection_);
    // Beacons the store had no room for are reported after the collection's summary.
    if (store.Dropped() > 0) {
      notes_ += (notes_.empty() ? "" : ", ") + std::to_string(store.Dropped()) + " beacons beyond " +
                std::to_string(kRecordCapacity) + " dropped";
    }
  }
  std::string Notes() const override { return notes_; }
  std::vector<std::string> Remarks() const override {
    std::vector<std::string> remarks = collection_.Notes();
    // These are the counts alone; the file names come from the collection's notes before them.
    if (std::string counts = SatnogsSummary(collection_, false); !counts.empty()) remarks.push_back(std::move(counts));
    return remarks;
  }

 private:
  SatnogsCollection collection_;
  std::string notes_;
};

}  // namespace

std::unique_ptr<LogReader> MakeLogReader(LogKind kind) {
  if (kind == LogKind::Satnogs) return std::make_unique<SatnogsReader>();
  return std::make_unique<SingleKindReader>(kind);
}

std::string ReadFailureText(const ReadResult& result) {
  // An errno of 0 gives "reason unknown" rather than strerror's text.
  const std::string reason = result.error != 0 ? std::strerror(result.error) : "reason unknown";
  switch (result.status) {
    case ReadStatus::Ok:
      return {};
    case ReadStatus::CannotOpen:
      return "cannot be opened: " + reason;
    case ReadStatus::CannotReadLength:
      return "its length cannot be read: " + reason;
    case ReadStatus::ReadError:
      return "cannot be read: " + reason;
    case ReadStatus::Cancelled:
      return "reading cancelled";
  }
  return {};
}

}  // namespace bt
