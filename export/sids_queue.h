// The durable queue of forms waiting for their telemetry server: one small file a form and
// server in one folder, named so that names sort oldest first.
//
// One file an entry rather than one append-only log with an acknowledged offset: servers
// answer independently (one may be down for hours while another takes every frame, and a
// form a server refuses is dropped out of order), which a single offset cannot say; a
// file is removed by one unlink and nothing ever has to be compacted. An entry is written
// to a hidden temporary name and renamed into place, so a crash leaves a whole entry or
// none, never half of one. It is not synced to the disk: that would stall reception on a
// slow disk, and a process that dies still leaves it in the page cache; only a machine
// that loses power may lose the newest entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bt {

// $XDG_STATE_HOME/beacon-telemetry (an absolute XDG_STATE_HOME only), else
// ~/.local/state/beacon-telemetry; empty when neither can be told.
std::string DefaultSidsQueueFolder();

class SidsQueue {
 public:
  struct Entry {
    std::string name;  // the file's name in the folder
    std::string url;
  };

  explicit SidsQueue(std::string folder) : folder_(std::move(folder)) {}

  // Creates the folder when needed and takes up the entries a previous run left, oldest
  // first; temporary files of a run that died while writing are removed. The reason when
  // the folder cannot be made or read, empty otherwise.
  std::string Open();

  // Adds the form for url. The reason when it cannot be written, empty otherwise. Any thread.
  std::string Append(std::string_view url, std::string_view body);

  // The oldest entries first (a copy: the sender works through it while others append).
  std::vector<Entry> Entries() const;
  // The form of an entry; none when its file is gone or unreadable.
  std::optional<std::string> ReadBody(const Entry& entry) const;
  // Removes an entry, its file included.
  void Remove(const Entry& entry);

  // How many forms wait; any thread.
  std::size_t Waiting() const { return waiting_.load(std::memory_order_relaxed); }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::atomic<std::size_t> waiting_{0};
  std::uint32_t counter_ = 0;
};

}  // namespace bt
