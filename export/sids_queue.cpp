/*
 * Keeps a persistent SQLite queue of form bodies waiting to be posted, one row per frame and
 * server, shared by every process that opens the same folder. Open must succeed before anything
 * else is called. It makes the private folder and database, sets a damaged file aside, registers
 * an owner row for this process with its servers, frees dead owners' claims, takes in leftover
 * '.form' files, drops frames nobody posts, and counts what waits. Append writes through
 * appendDb_; claiming, removing and releasing go through sendDb_, each connection under its own
 * mutex.
 */
#include "export/sids_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "core/settings.h"

namespace bt {
namespace {

constexpr std::string_view kEntrySuffix = ".form";  // an entry file of the earlier queue
constexpr int kBusyMs = 10000;                      // how long a statement waits for the other program's lock

// claim is 0 for a waiting frame and otherwise the id of the owner that took it. The
// frames_waiting index matches the claim query's lookup by server and claim = 0 in id order.
// imported holds the names of files already taken in.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS servers(id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS owners(id INTEGER PRIMARY KEY, pid INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS owner_servers(owner INTEGER NOT NULL, server INTEGER NOT NULL,"
    "  PRIMARY KEY(owner, server)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS frames(id INTEGER PRIMARY KEY, server INTEGER NOT NULL,"
    "  claim INTEGER NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 0, body TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS frames_waiting ON frames(server, claim, id);"
    "CREATE TABLE IF NOT EXISTS imported(name TEXT PRIMARY KEY) WITHOUT ROWID;"
    "PRAGMA user_version = 1;";

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement() = default;
  // A failed prepare leaves a null statement, which tests false and makes Step return
  // SQLITE_ERROR.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  // Swapping hands the old statement to the moved-from object, which finalizes it when that object
  // goes.
  Statement& operator=(Statement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  // Binds 64-bit integers in order; the statement is reset first.
  Statement& Bind(std::initializer_list<std::int64_t> values) {
    sqlite3_reset(stmt_);
    int i = 1;
    for (const std::int64_t v : values) sqlite3_bind_int64(stmt_, i++, v);
    return *this;
  }
  int Step() { return stmt_ == nullptr ? SQLITE_ERROR : sqlite3_step(stmt_); }
  // Runs it to its end; SQLITE_DONE when it went well.
  int Run() {
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = Step();
    // The reset after the last step lets the statement be bound and run again.
    sqlite3_reset(stmt_);
    return rc;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Only success or failure comes back; the error text stays on the connection for sqlite3_errmsg to
// read.
bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::optional<std::string> ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), {}};
  // bad() tells a read error apart from the end of file that the iterator reaches.
  if (in.bad()) return std::nullopt;
  return text;
}

// The owner ids of this process's open queues: an owner row with this process's id and
// none of these is left from a queue that could not give its claims back (a full disk).
std::mutex liveOwnersMutex;
std::set<std::int64_t> liveOwners;

// For this process the kill test would always pass, so its own owners count as alive only while
// their queue is open. For another pid, signal 0 only tests that the process exists, and EPERM
// means it exists under another user. Ids outside 1..0x7FFFFFFF are taken as dead.
bool OwnerAlive(std::int64_t owner, std::int64_t pid) {
  if (pid == ::getpid()) {
    const std::lock_guard lock(liveOwnersMutex);
    return liveOwners.count(owner) > 0;
  }
  if (pid <= 0 || pid > 0x7FFFFFFF) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

struct SidsQueue::Statements {
  Statement insert;       // appendDb_
  Statement claim;        // sendDb_ from here on
  Statement remove;
  Statement attempt;
  Statement release;
  Statement count;
};

// XDG_STATE_HOME counts only when it is an absolute path; otherwise HOME/.local/state is used, and
// with neither set an empty string comes back. HOME=/home/u gives /home/u/.local/state/ followed
// by kSettingsFolderName.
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

SidsQueue::SidsQueue(std::string folder) : folder_(std::move(folder)) {}

SidsQueue::~SidsQueue() {
  // Claims are given back and the owner row removed while the connection is still open, so other
  // processes can take this queue's frames at once.
  if (sendDb_ != nullptr && owner_ != 0) ReleaseOwner(owner_);
  {
    const std::lock_guard live(liveOwnersMutex);
    liveOwners.erase(owner_);
  }
  // Statements are finalized before the connections close, so sqlite3_close_v2 can close them at
  // once rather than leave them pending.
  statements_.reset();
  sqlite3_close_v2(appendDb_);
  sqlite3_close_v2(sendDb_);
}

std::string SidsQueue::DatabasePath() const { return folder_ + "/" + std::string(kSidsQueueFile); }

std::string SidsQueue::Fail(std::string_view what, sqlite3* db) const {
  // A null connection means SQLite could not allocate one, hence the fixed text.
  return std::string(what) + " " + DatabasePath() + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

std::string SidsQueue::OpenDatabase(sqlite3** db, bool creating) {
  const std::string path = DatabasePath();
  if (creating) {
    // Made here rather than by SQLite, so that it is the user's alone whatever the umask;
    // SQLite gives its -wal and -shm files the database's own mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot make the queue " + path + ": " + std::strerror(errno);
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  // NOMUTEX leaves each connection unserialized by SQLite, so appendMutex_ and sendMutex_
  // serialize them instead. Extended codes let Open mask errors back to their primary code.
  const int rc = sqlite3_open_v2(path.c_str(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return Fail("cannot open the queue", *db);
  sqlite3_busy_timeout(*db, kBusyMs);
  sqlite3_extended_result_codes(*db, 1);
  return {};
}

std::string SidsQueue::PrepareSchema() {
  // WAL lets the send connection read and claim while the append connection writes.
  if (!Exec(appendDb_, "PRAGMA journal_mode=WAL") || !Exec(appendDb_, kSchema)) {
    return Fail("cannot set up the queue", appendDb_);
  }
  // The pages as a whole: a damaged file is caught here, before anything is posted from it.
  Statement check(appendDb_, "PRAGMA quick_check");
  // quick_check gives a single row "ok" when it finds no problem, and otherwise rows describing
  // problems; only the first row is reported.
  if (!check || check.Step() != SQLITE_ROW) return Fail("cannot check the queue", appendDb_);
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  if (verdict == nullptr || std::strcmp(verdict, "ok") != 0) {
    return "the queue " + DatabasePath() + " is damaged: " + (verdict != nullptr ? verdict : "");
  }
  return {};
}

std::string SidsQueue::Open(const std::vector<std::string>& servers, const std::vector<std::string>& keep) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Errors from making the parents are ignored; mkdir and the stat after it tell whether the
  // folder itself is usable.
  fs::create_directories(fs::path(folder_).parent_path(), error);
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot make the queue folder " + folder_ + ": " + std::strerror(errno);
  }
  struct stat info {};
  if (::stat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "cannot make the queue folder " + folder_ + ": " + std::strerror(errno != 0 ? errno : ENOTDIR);
  }
  // Private whatever the umask and whatever an earlier release left: anyone who could add
  // entries could have them posted in this station's name.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0) {
    return "cannot make the queue folder " + folder_ + " private: " + std::strerror(errno);
  }
  const std::string path = DatabasePath();
  // ENOENT is accepted, since a new database is made with mode 0600 by OpenDatabase.
  if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) {
    return "cannot make the queue " + path + " private: " + std::strerror(errno);
  }

  // There are at most two rounds. The second runs only after a damaged file was moved aside, and
  // any failure in it, or any failure that is not damage, is returned.
  for (int round = 0; round < 2; ++round) {
    std::string failure = OpenDatabase(&appendDb_, true);
    if (failure.empty()) failure = PrepareSchema();
    if (failure.empty()) break;
    // The extended code is masked to its primary code, so SQLITE_CORRUPT_VTAB counts as
    // SQLITE_CORRUPT.
    const int code = appendDb_ != nullptr ? sqlite3_errcode(appendDb_) & 0xFF : SQLITE_OK;
    const bool damaged = failure.find(" is damaged") != std::string::npos || code == SQLITE_CORRUPT ||
                         code == SQLITE_NOTADB;
    sqlite3_close_v2(appendDb_);
    appendDb_ = nullptr;
    if (!damaged || round > 0) return failure;
    // A damaged queue cannot be trusted to say what to post: it goes aside, kept for a
    // look, and a new one starts.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The database path gains ".damaged-" and the seconds since 1970, so each set-aside file gets
    // its own name.
    const std::string aside = path + ".damaged-" + std::to_string(now);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      return "cannot move the damaged queue " + path + " aside: " + std::strerror(errno);
    }
    // Errors are ignored here, since the -wal and -shm files may not exist.
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::rename(path + suffix, aside + suffix, error);
    }
    notes_.push_back("the queue " + path + " was damaged and is moved aside to " + aside + "; a new queue is started");
  }
  // sendDb_ opens the file the append connection made; it never creates one.
  if (std::string failure = OpenDatabase(&sendDb_, false); !failure.empty()) return failure;
  // Appends sync fully, so a queued frame survives a power loss. On the send side a power loss may
  // undo the latest removes, claims or counts, so a frame already sent may be posted again.
  Exec(appendDb_, "PRAGMA synchronous=FULL");
  Exec(sendDb_, "PRAGMA synchronous=NORMAL");

  statements_ = std::make_unique<Statements>();
  Statements& s = *statements_;
  s.insert = Statement(appendDb_, "INSERT INTO frames(server, body) VALUES(?1, ?2)");
  // One statement marks up to ?3 of a server's oldest waiting frames with this owner's id and
  // returns them, so under the write lock two queues never take the same frame.
  s.claim = Statement(sendDb_,
                      "UPDATE frames SET claim = ?1 WHERE id IN (SELECT id FROM frames WHERE server = ?2 AND claim = 0"
                      " ORDER BY id LIMIT ?3) RETURNING id, attempts, body");
  s.remove = Statement(sendDb_, "DELETE FROM frames WHERE id = ?1");
  s.attempt = Statement(sendDb_, "UPDATE frames SET attempts = attempts + 1 WHERE id = ?1");
  s.release = Statement(sendDb_, "UPDATE frames SET claim = 0 WHERE server = ?1 AND claim = ?2");
  s.count = Statement(sendDb_, "SELECT count(*) FROM frames WHERE server = ?1");
  if (!s.insert || !s.claim || !s.remove || !s.attempt || !s.release || !s.count) {
    return Fail("cannot use the queue", sendDb_);
  }

  // This queue's owner row and its servers, so that others know what it posts to.
  {
    const std::lock_guard lock(sendMutex_);
    // IMMEDIATE takes the write lock at the start, waiting up to kBusyMs, so the whole
    // registration is done by one writer.
    if (!Exec(sendDb_, "BEGIN IMMEDIATE")) return Fail("cannot write to the queue", sendDb_);
    Statement owner(sendDb_, "INSERT INTO owners(pid) VALUES(?1)");
    // The no-op update on conflict makes RETURNING give the id of a URL already stored as well as
    // that of a new one.
    Statement server(sendDb_, "INSERT INTO servers(url) VALUES(?1) ON CONFLICT(url) DO UPDATE SET url = url RETURNING id");
    Statement ownerServer(sendDb_, "INSERT OR IGNORE INTO owner_servers(owner, server) VALUES(?1, ?2)");
    bool ok = owner.Bind({::getpid()}).Run() == SQLITE_DONE;
    owner_ = sqlite3_last_insert_rowid(sendDb_);
    {
      const std::lock_guard live(liveOwnersMutex);
      // The owner is registered as live before ReleaseDeadOwners runs, so this queue's own row is
      // never taken for a dead one.
      liveOwners.insert(owner_);
    }
    for (const std::string& url : servers) {
      sqlite3_reset(server.get());
      sqlite3_bind_text(server.get(), 1, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
      ok = ok && server.Step() == SQLITE_ROW;
      // serverIds_ follows the order of servers, so the index that callers pass to Append, Claim
      // and the rest is a position in that list.
      serverIds_.push_back(ok ? sqlite3_column_int64(server.get(), 0) : 0);
      sqlite3_reset(server.get());
      ok = ok && ownerServer.Bind({owner_, serverIds_.back()}).Run() == SQLITE_DONE;
    }
    if (!ok || !Exec(sendDb_, "COMMIT")) {
      const std::string failure = Fail("cannot write to the queue", sendDb_);
      Exec(sendDb_, "ROLLBACK");
      const std::lock_guard live(liveOwnersMutex);
      liveOwners.erase(owner_);
      // Setting owner_ to 0 keeps the destructor from releasing a row that was rolled back.
      owner_ = 0;
      return failure;
    }
  }
  // Dead owners are released first so that their owner_servers rows are gone and DropUnconfigured
  // sees only the servers of live owners or of keep.
  ReleaseDeadOwners();
  ImportFiles();
  DropUnconfigured(keep);
  // There is one counter per server, each filled from the table before Open returns.
  waiting_ = std::make_unique<std::atomic<std::int64_t>[]>(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) Recount(i);
  return {};
}

// The earlier release's queue: one file an entry, "URL LF form", named to sort oldest
// first. Each file's name is recorded in the transaction that takes it in, so that a
// crash before the files are removed never takes one in twice.
void SidsQueue::ImportFiles() {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> files;
  // An iteration error ends the scan, but the files found up to then are still taken in.
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') && name.ends_with(".tmp")) {
      // Half-written by a run of that release that died; a young one may still be written.
      const auto written = fs::last_write_time(it->path(), error);
      if (!error && written < fs::file_time_type::clock::now() - std::chrono::minutes(1)) fs::remove(it->path(), error);
      error.clear();
    } else if (name.ends_with(kEntrySuffix)) {
      files.push_back(it->path());
    }
  }
  if (files.empty()) return;
  // Names sort oldest first, so frames get their ids, and later claims get their order, in that
  // same order.
  std::sort(files.begin(), files.end());
  const std::lock_guard lock(sendMutex_);
  if (!Exec(sendDb_, "BEGIN IMMEDIATE")) return;
  Statement seen(sendDb_, "INSERT OR IGNORE INTO imported(name) VALUES(?1)");
  Statement server(sendDb_, "INSERT INTO servers(url) VALUES(?1) ON CONFLICT(url) DO UPDATE SET url = url RETURNING id");
  Statement insert(sendDb_, "INSERT INTO frames(server, body) VALUES(?1, ?2)");
  bool ok = seen && server && insert;
  std::vector<fs::path> taken;
  for (const fs::path& file : files) {
    if (!ok) break;
    const std::optional<std::string> text = ReadWhole(file);
    // A file must hold a newline: the text before the first one is the server URL and the rest is
    // the form body, so "U\nB" queues body B for server U.
    const std::size_t lineEnd = text ? text->find('\n') : std::string::npos;
    if (lineEnd == std::string::npos) continue;  // unreadable or half a file: left where it is
    const std::string name = file.filename().string();
    sqlite3_reset(seen.get());
    sqlite3_bind_text(seen.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    ok = seen.Run() == SQLITE_DONE;
    taken.push_back(file);
    // A name already in imported adds no row; its file is still removed after the commit but is
    // not queued again.
    if (!ok || sqlite3_changes(sendDb_) == 0) continue;
    sqlite3_reset(server.get());
    sqlite3_bind_text(server.get(), 1, text->data(), static_cast<int>(lineEnd), SQLITE_TRANSIENT);
    ok = server.Step() == SQLITE_ROW;
    const std::int64_t id = ok ? sqlite3_column_int64(server.get(), 0) : 0;
    sqlite3_reset(server.get());
    sqlite3_reset(insert.get());
    sqlite3_bind_int64(insert.get(), 1, id);
    sqlite3_bind_text(insert.get(), 2, text->data() + lineEnd + 1, static_cast<int>(text->size() - lineEnd - 1),
                      SQLITE_TRANSIENT);
    ok = ok && insert.Run() == SQLITE_DONE;
  }
  // Synced like an append: the files go only once their entries are on the disk.
  Exec(sendDb_, "PRAGMA synchronous=FULL");
  // On any failure nothing is taken in, and every file stays in place for the next Open.
  if (!ok || !Exec(sendDb_, "COMMIT")) {
    notes_.push_back(Fail("cannot take the earlier queue's files into", sendDb_));
    Exec(sendDb_, "ROLLBACK");
    Exec(sendDb_, "PRAGMA synchronous=NORMAL");
    return;
  }
  Exec(sendDb_, "PRAGMA synchronous=NORMAL");
  // Removal errors are ignored; a file left behind is skipped next time because its name stays in
  // imported.
  for (const fs::path& file : taken) fs::remove(file, error);
}

// Deletes the frames and server rows of every server that no owner posts to and that keep does not
// name, in one transaction, and notes how many frames went.
void SidsQueue::DropUnconfigured(const std::vector<std::string>& keep) {
  const std::lock_guard lock(sendMutex_);
  // Servers of this queue, of keep, and of every other owner (all alive by now).
  Statement unused(sendDb_,
                   "SELECT id, url FROM servers WHERE id NOT IN (SELECT server FROM owner_servers)");
  std::vector<std::int64_t> drop;
  while (unused && unused.Step() == SQLITE_ROW) {
    const auto* url = reinterpret_cast<const char*>(sqlite3_column_text(unused.get(), 1));
    // A URL in keep is held even with no owner, so its frames stay queued.
    if (url != nullptr && std::find(keep.begin(), keep.end(), std::string_view(url)) != keep.end()) continue;
    drop.push_back(sqlite3_column_int64(unused.get(), 0));
  }
  if (drop.empty()) return;
  std::int64_t dropped = 0;
  if (!Exec(sendDb_, "BEGIN IMMEDIATE")) return;
  Statement remove(sendDb_, "DELETE FROM frames WHERE server = ?1");
  Statement forget(sendDb_, "DELETE FROM servers WHERE id = ?1");
  for (const std::int64_t id : drop) {
    // After the delete, sqlite3_changes gives its row count, which is summed for the note: a total
    // of 1 gives "1 frame ... is dropped".
    if (remove.Bind({id}).Run() == SQLITE_DONE) dropped += sqlite3_changes(sendDb_);
    forget.Bind({id}).Run();
  }
  if (!Exec(sendDb_, "COMMIT")) {
    Exec(sendDb_, "ROLLBACK");
    return;
  }
  if (dropped > 0) {
    notes_.push_back(std::to_string(dropped) + (dropped == 1 ? " frame" : " frames") +
                     " queued for telemetry servers no longer configured " + (dropped == 1 ? "is" : "are") +
                     " dropped");
  }
}

// Sets the owner's claims back to 0 on each of its servers, then removes its owner_servers and
// owner rows, all in one transaction. If the transaction cannot begin nothing changes, and a
// failed commit rolls everything back.
void SidsQueue::ReleaseOwner(std::int64_t owner) {
  const std::lock_guard lock(sendMutex_);
  if (!Exec(sendDb_, "BEGIN IMMEDIATE")) return;
  Statement servers(sendDb_, "SELECT server FROM owner_servers WHERE owner = ?1");
  std::vector<std::int64_t> ids;
  servers.Bind({owner});
  while (servers.Step() == SQLITE_ROW) ids.push_back(sqlite3_column_int64(servers.get(), 0));
  for (const std::int64_t id : ids) statements_->release.Bind({id, owner}).Run();
  Statement forget(sendDb_, "DELETE FROM owner_servers WHERE owner = ?1");
  forget.Bind({owner}).Run();
  Statement gone(sendDb_, "DELETE FROM owners WHERE id = ?1");
  gone.Bind({owner}).Run();
  if (!Exec(sendDb_, "COMMIT")) Exec(sendDb_, "ROLLBACK");
}

// Dead owners are gathered under the lock first and released afterwards, because ReleaseOwner
// takes sendMutex_ itself and std::mutex does not nest.
void SidsQueue::ReleaseDeadOwners() {
  if (sendDb_ == nullptr) return;
  std::vector<std::int64_t> dead;
  {
    const std::lock_guard lock(sendMutex_);
    Statement owners(sendDb_, "SELECT id, pid FROM owners");
    while (owners && owners.Step() == SQLITE_ROW) {
      const std::int64_t owner = sqlite3_column_int64(owners.get(), 0);
      if (!OwnerAlive(owner, sqlite3_column_int64(owners.get(), 1))) dead.push_back(owner);
    }
  }
  for (const std::int64_t owner : dead) ReleaseOwner(owner);
}

// All forms go in one transaction, so either every one is queued or none is. The body is bound
// without a copy because it outlives the Run; an unknown server index throws from at().
std::string SidsQueue::Append(std::span<const Form> forms) {
  if (forms.empty()) return {};
  if (appendDb_ == nullptr || !statements_) return "the queue " + DatabasePath() + " is not open";
  const std::lock_guard lock(appendMutex_);
  if (!Exec(appendDb_, "BEGIN IMMEDIATE")) return Fail("cannot write to the queue", appendDb_);
  Statement& insert = statements_->insert;
  bool ok = true;
  for (const Form& form : forms) {
    sqlite3_reset(insert.get());
    sqlite3_bind_int64(insert.get(), 1, serverIds_.at(form.server));
    sqlite3_bind_text(insert.get(), 2, form.body.data(), static_cast<int>(form.body.size()), SQLITE_STATIC);
    if (insert.Run() != SQLITE_DONE) {
      ok = false;
      break;
    }
  }
  if (!ok || !Exec(appendDb_, "COMMIT")) {
    std::string failure = Fail("cannot write to the queue", appendDb_);
    Exec(appendDb_, "ROLLBACK");
    return failure;
  }
  // Counters grow only after the commit, so a failed append leaves them as they were.
  for (const Form& form : forms) waiting_[form.server].fetch_add(1, std::memory_order_relaxed);
  return {};
}

// Claimed frames stay this owner's until Remove deletes them or Release gives them back; attempts
// holds the count from before this try.
std::vector<SidsQueue::Item> SidsQueue::Claim(std::size_t server, std::size_t most) {
  std::vector<Item> items;
  const std::lock_guard lock(sendMutex_);
  Statement& claim = statements_->claim;
  claim.Bind({owner_, serverIds_.at(server), static_cast<std::int64_t>(most)});
  while (claim.Step() == SQLITE_ROW) {
    Item item;
    item.id = sqlite3_column_int64(claim.get(), 0);
    item.attempts = sqlite3_column_int(claim.get(), 1);
    const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(claim.get(), 2));
    item.body.assign(body != nullptr ? body : "", static_cast<std::size_t>(sqlite3_column_bytes(claim.get(), 2)));
    items.push_back(std::move(item));
  }
  sqlite3_reset(claim.get());
  // RETURNING gives no set order, so the items are sorted by id, which is the order they were
  // queued in.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.id < b.id; });
  return items;
}

std::string SidsQueue::Remove(std::size_t server, std::int64_t id) {
  const std::lock_guard lock(sendMutex_);
  if (statements_->remove.Bind({id}).Run() != SQLITE_DONE) return Fail("cannot remove a sent frame from", sendDb_);
  // Only a delete that found the row lowers the counter, so removing an id twice counts just once.
  if (sqlite3_changes(sendDb_) > 0) waiting_[server].fetch_sub(1, std::memory_order_relaxed);
  return {};
}

// Adds one to the frame's attempts; the new count comes back with the frame in a later Claim.
void SidsQueue::CountAttempt(std::int64_t id) {
  const std::lock_guard lock(sendMutex_);
  statements_->attempt.Bind({id}).Run();
}

// Gives back this owner's claims on one server so that this queue or another can claim them again.
void SidsQueue::Release(std::size_t server) {
  const std::lock_guard lock(sendMutex_);
  statements_->release.Bind({serverIds_.at(server), owner_}).Run();
}

// Returns zero before Open has made the counters, or for an unknown index. The counter follows
// only this queue's own appends and removes since the last Recount while other processes change
// the table too, so it can drift, and a value below zero reads as zero.
std::size_t SidsQueue::Waiting(std::size_t server) const {
  if (!waiting_ || server >= serverIds_.size()) return 0;
  return static_cast<std::size_t>(std::max<std::int64_t>(0, waiting_[server].load(std::memory_order_relaxed)));
}

std::size_t SidsQueue::Waiting() const {
  std::size_t all = 0;
  for (std::size_t i = 0; i < serverIds_.size(); ++i) all += Waiting(i);
  return all;
}

// Sets the counter to the table's count for the server, which covers every process's frames,
// claimed or not.
std::size_t SidsQueue::Recount(std::size_t server) {
  const std::lock_guard lock(sendMutex_);
  Statement& count = statements_->count;
  count.Bind({serverIds_.at(server)});
  const std::int64_t n = count.Step() == SQLITE_ROW ? sqlite3_column_int64(count.get(), 0) : 0;
  sqlite3_reset(count.get());
  waiting_[server].store(n, std::memory_order_relaxed);
  return static_cast<std::size_t>(n);
}

}  // namespace bt
