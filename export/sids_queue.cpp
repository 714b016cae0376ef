#include "export/sids_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/settings.h"

namespace bt {
namespace {

constexpr std::string_view kEntrySuffix = ".form";

// An entry's file: the URL, LF, the form.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> ReadWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string DefaultSidsQueueFolder() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  return base + "/" + std::string(kSettingsFolderName);
}

std::string SidsQueue::Open() {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return "cannot make the queue folder " + folder_ + ": " + error.message();
  std::vector<Entry> found;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) {
      // A temporary file of a run that died while writing it; a young one may be another
      // program's (the window and beacon-decode share the folder) that is being written.
      const auto written = std::filesystem::last_write_time(it->path(), error);
      if (!error && written < std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1)) {
        std::filesystem::remove(it->path(), error);
      }
      error.clear();
      continue;
    }
    if (!name.ends_with(kEntrySuffix)) continue;
    const std::optional<std::string> text = ReadWhole(it->path().string());
    if (!text) continue;
    const std::size_t lineEnd = text->find('\n');
    if (lineEnd == std::string::npos) continue;
    found.push_back({name, text->substr(0, lineEnd)});
  }
  if (error) return "cannot read the queue folder " + folder_ + ": " + error.message();
  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  const std::lock_guard lock(mutex_);
  entries_.assign(found.begin(), found.end());
  waiting_.store(entries_.size(), std::memory_order_relaxed);
  return {};
}

std::string SidsQueue::Append(std::string_view url, std::string_view body) {
  // The time first, zero-padded, so names sort in the order the forms came; the process
  // and a counter keep two entries of one millisecond, or of two programs, apart.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::uint32_t count = 0;
  {
    const std::lock_guard lock(mutex_);
    count = counter_++;
  }
  char name[96];
  std::snprintf(name, sizeof name, "%020lld-%d-%08u%.*s", static_cast<long long>(ms), static_cast<int>(::getpid()),
                static_cast<unsigned>(count), static_cast<int>(kEntrySuffix.size()), kEntrySuffix.data());
  const std::string path = folder_ + "/" + name;
  const std::string temporary = folder_ + "/." + name + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write to the queue " + folder_ + ": " + std::strerror(errno);
  std::string content(url);
  content += '\n';
  content += body;
  const bool written = WriteAll(fd, content);
  const int writeError = errno;
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = !written ? writeError : errno;
    ::unlink(temporary.c_str());
    return "cannot write to the queue " + folder_ + ": " + std::strerror(error);
  }
  const std::lock_guard lock(mutex_);
  entries_.push_back({name, std::string(url)});
  waiting_.store(entries_.size(), std::memory_order_relaxed);
  return {};
}

std::vector<SidsQueue::Entry> SidsQueue::Entries() const {
  const std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::optional<std::string> SidsQueue::ReadBody(const Entry& entry) const {
  std::optional<std::string> text = ReadWhole(folder_ + "/" + entry.name);
  if (!text) return std::nullopt;
  const std::size_t lineEnd = text->find('\n');
  if (lineEnd == std::string::npos) return std::nullopt;
  return text->substr(lineEnd + 1);
}

void SidsQueue::Remove(const Entry& entry) {
  ::unlink((folder_ + "/" + entry.name).c_str());
  const std::lock_guard lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&entry](const Entry& e) { return e.name == entry.name; });
  if (it != entries_.end()) entries_.erase(it);
  waiting_.store(entries_.size(), std::memory_order_relaxed);
}

}  // namespace bt
