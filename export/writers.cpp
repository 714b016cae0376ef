#include "export/writers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bt {
namespace {

#ifdef _WIN32
constexpr std::string_view kPathSeparators = "\\/";
#else
constexpr std::string_view kPathSeparators = "/";
#endif

std::size_t FileNameStart(std::string_view path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string_view::npos ? 0 : slash + 1;
}

void AppendPairHalf(std::string& out, const ChannelTexts& names, const ChannelTexts& values,
                    const ChannelTexts& units, std::size_t channel, int unitWidth) {
  out += PadRight(names[channel], 20);
  out += PadRight(values[channel], 10);
  out += PadRight(units[channel], unitWidth);
}

}  // namespace

ChannelTexts ChannelNames() {
  ChannelTexts names;
  for (std::size_t c = 0; c < names.size(); ++c) names[c] = ChannelTable[c].name;
  return names;
}

ChannelTexts ChannelUnits() {
  ChannelTexts units;
  for (std::size_t c = 0; c < units.size(); ++c) units[c] = ChannelTable[c].unit;
  return units;
}

void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string PadRight(std::string_view text, int width) {
  std::string out(text);
  if (width > 0 && out.size() < static_cast<std::size_t>(width)) out.resize(static_cast<std::size_t>(width), ' ');
  return out;
}

std::string CsvTable(const RecordStore& store, const ChannelTexts& captions, char decimalSeparator) {
  std::string out;
  out.reserve(static_cast<std::size_t>(store.Count()) * 64 + 160);
  CsvPieces pieces(store, captions, decimalSeparator);
  while (pieces(out)) {
  }
  return out;
}

bool CsvPieces::operator()(std::string& out) {
  constexpr int kRecordsPerPiece = 500;
  if (next_ == 0) {
    for (const auto& caption : captions_) {
      out += caption;
      out += ';';
    }
    out += "\r\n";
    next_ = 1;
    return store_.Count() > 0;
  }
  const int last = std::min(store_.Count(), next_ + kRecordsPerPiece - 1);
  for (int r = next_; r <= last; ++r) {
    for (double value : store_[r].Values) {
      AppendFixed2(out, value, decimalSeparator_);
      out += ';';
    }
    out += "\r\n";
  }
  next_ = last + 1;
  return next_ <= store_.Count();
}

std::string TlmReport(std::string_view satelliteCaption, const ChannelTexts& names,
                      const ChannelTexts& values, const ChannelTexts& units) {
  std::string out;
  out += satelliteCaption;
  out += " Telemetry Decoder   ";
  out += kTlmCredit;
  out += "\r\n";
  out += std::string(72, '=');
  out += "\r\n\r\n";
  for (std::size_t i = 0; i < 8; i += 2) {
    AppendPairHalf(out, names, values, units, i, 10);
    out += " |  ";
    AppendPairHalf(out, names, values, units, i + 1, 8);
    out += "\r\n";
  }
  AppendPairHalf(out, names, values, units, 8, 10);
  out += "\r\n";
  return out;
}

std::string ExportFileName(std::string_view logPath, std::string_view extension) {
  // A leading dot belongs to a hidden file's name, not to its extension.
  const std::size_t nameStart = FileNameStart(logPath);
  const std::size_t dot = logPath.find('.', nameStart + 1);
  std::string out(logPath.substr(0, dot));
  out += extension;
  return out;
}

std::string SnapshotFileName(std::string_view imageFolder, std::string_view logPath,
                             std::string_view extension) {
  std::string_view name = logPath.substr(FileNameStart(logPath));
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  std::string out(imageFolder);
  out += name.empty() ? std::string_view("snapshot") : name;
  out += extension;
  return out;
}

namespace {

// Writes a file's content to an open stream: the errno of the first failure, or 0.
using ContentWriter = std::function<int(std::FILE* file)>;

int WriteWhole(std::FILE* file, std::string_view content) {
  return std::fwrite(content.data(), 1, content.size(), file) == content.size() ? 0 : errno;
}

int WritePieces(std::FILE* file, const std::function<bool(std::string&)>& next) {
  std::string piece;
  for (bool more = true; more;) {
    piece.clear();
    more = next(piece);
    if (const int error = WriteWhole(file, piece); error != 0) return error;
  }
  return 0;
}

// Writes the content and closes the stream; the errno of the first failure, or 0.
int WriteAndClose(std::FILE* file, const ContentWriter& write, bool sync) {
  int error = write(file);
  if (std::fflush(file) != 0 && error == 0) error = errno;
  if (sync && error == 0 && ::fsync(::fileno(file)) != 0) error = errno;
  if (std::fclose(file) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

namespace {

// Where a chain of symbolic links from path ends, existing or not. Gives path itself when
// it is no link, and after too many links (the write then fails as opening path would).
std::string LinkTarget(const std::string& path) {
  std::string target = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return target;
    link.resize(static_cast<std::size_t>(n));
    if (!link.empty() && link.front() != '/') {
      const std::size_t slash = target.rfind('/');
      if (slash != std::string::npos) link.insert(0, target, 0, slash + 1);
    }
    target = std::move(link);
  }
  return path;
}

}  // namespace

namespace {

std::string WriteFileAtomicallyWith(const std::string& requested, const ContentWriter& next) {
  // A link stays a link: the file it points at is the one replaced.
  const std::string path = LinkTarget(requested);
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return std::strerror(EISDIR);
  // A file the user may not write is refused, as a shell's redirection would refuse it: the
  // folder's permission alone would let the rename replace it, and take it from its owner.
  // Root passes here as it would there.
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM)) {
    return std::strerror(errno);
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    // A device or pipe is written in place: renaming over it would replace it.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::strerror(errno);
    const int error = WriteAndClose(file, next, false);
    return error == 0 ? std::string() : std::strerror(error);
  }
  // A temporary name beside the target, so the final rename stays on one file system.
  std::string temporary = path + ".partXXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::strerror(errno);
  if (exists) {
    // The new file takes the old one's place with its permission bits, and its owner where
    // that is allowed (it is not for other users' files, which then become the writer's).
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), existing.st_gid));
    }
    ::fchmod(fd, existing.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);  // as a plainly created file would be, not mkstemp's 0600
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    std::remove(temporary.c_str());
    return std::strerror(error);
  }
  int error = WriteAndClose(file, next, true);
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    std::remove(temporary.c_str());
    return std::strerror(error);
  }
  return {};
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, std::string_view content) {
  return WriteFileAtomicallyWith(path, [content](std::FILE* file) { return WriteWhole(file, content); });
}

std::string WriteFileAtomically(const std::string& path, const std::function<bool(std::string&)>& next) {
  return WriteFileAtomicallyWith(path, [&next](std::FILE* file) { return WritePieces(file, next); });
}

bool IsSameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace bt
