// The durable queue of forms waiting for their telemetry servers: one SQLite database in
// the state folder, shared by the window and beacon-decode.
//
// Durability: the database is in WAL mode. Appends commit with synchronous=FULL, so an
// entry is on the disk once its transaction commits and survives a power cut. Removing a
// sent entry, and counting an attempt, commit with synchronous=NORMAL: a process that
// dies keeps them (they are in the page cache), and a power cut can at worst bring back
// entries that were already sent, which the next run sends again; nothing queued is ever
// lost for it. The next FULL commit syncs the WAL up to it, those NORMAL ones included.
//
// Both programs may send at once: an entry is claimed (its claim column set to the
// claiming queue's owner id, in one UPDATE ... RETURNING) before it is posted, and only
// its owner posts it. An owner is a row with the process id; claims of owners whose
// process is gone are released when a queue opens, and now and then while it sends.
//
// Taking the next entries and removing one go through the index on (server, claim, id)
// and the primary key: O(log n) whatever the queue's length.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace bt {

// $XDG_STATE_HOME/beacon-telemetry (an absolute XDG_STATE_HOME only), else
// ~/.local/state/beacon-telemetry; empty when neither can be told.
std::string DefaultSidsQueueFolder();

// The database's name inside the folder.
inline constexpr std::string_view kSidsQueueFile = "telemetry-queue.sqlite3";

class SidsQueue {
 public:
  struct Item {
    std::int64_t id = 0;
    int attempts = 0;  // failed posts so far, over every run
    std::string body;
  };
  // A form for the server of that index (its place in Open's servers).
  struct Form {
    std::size_t server = 0;
    std::string body;
  };

  explicit SidsQueue(std::string folder);
  ~SidsQueue();  // releases this queue's claims
  SidsQueue(const SidsQueue&) = delete;
  SidsQueue& operator=(const SidsQueue&) = delete;

  // Makes the folder (0700) and the database (0600) when needed, moves a corrupt database
  // aside and starts a new one, takes in the entries an earlier release left as files,
  // releases the claims of processes that are gone, and drops the entries of servers that
  // are neither in servers nor in keep nor posted to by another running program. The
  // reason when the queue cannot be used, empty otherwise; Notes() has what to tell.
  std::string Open(const std::vector<std::string>& servers, const std::vector<std::string>& keep = {});
  // What Open found worth telling once: frames dropped, a corrupt database moved aside.
  const std::vector<std::string>& Notes() const { return notes_; }

  // Adds the forms in one transaction. The reason when they cannot be written (nothing of
  // them is then queued), empty otherwise. Any thread.
  std::string Append(std::span<const Form> forms);

  // Claims up to `most` of the server's unclaimed entries, oldest first.
  std::vector<Item> Claim(std::size_t server, std::size_t most);
  // Removes a sent (or dropped) entry of the server. The reason when it cannot.
  std::string Remove(std::size_t server, std::int64_t id);
  // Counts a failed attempt of an entry.
  void CountAttempt(std::int64_t id);
  // Gives back this queue's claims of a server, for another program to send.
  void Release(std::size_t server);
  // Releases the claims of owners whose process is gone.
  void ReleaseDeadOwners();

  // The server's entries waiting (claimed ones included), as counted at Open and kept
  // since by this queue's own appends and removals; Recount() reads it again.
  std::size_t Waiting(std::size_t server) const;
  std::size_t Waiting() const;
  std::size_t Recount(std::size_t server);

  const std::string& Folder() const { return folder_; }
  std::string DatabasePath() const;

 private:
  std::string OpenDatabase(sqlite3** db, bool creating);
  std::string PrepareSchema();
  void ImportFiles();
  void DropUnconfigured(const std::vector<std::string>& keep);
  void ReleaseOwner(std::int64_t owner);
  std::string Fail(std::string_view what, sqlite3* db) const;

  std::string folder_;
  std::vector<std::string> notes_;
  // Appends on one connection (synchronous=FULL), everything else on another (NORMAL),
  // each behind its own lock: an append's sync does not hold the senders up.
  std::mutex appendMutex_;
  sqlite3* appendDb_ = nullptr;
  mutable std::mutex sendMutex_;
  sqlite3* sendDb_ = nullptr;
  struct Statements;  // prepared once, each used under its connection's lock
  std::unique_ptr<Statements> statements_;
  std::int64_t owner_ = 0;
  std::vector<std::int64_t> serverIds_;  // by server index
  std::unique_ptr<std::atomic<std::int64_t>[]> waiting_;
};

}  // namespace bt
