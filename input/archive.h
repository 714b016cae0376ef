// The shared archive: every beacon any station received, kept in a PostgreSQL database
// that the program creates and upgrades itself. Each distinct 23-byte payload is one
// beacon row with its earliest reception and decoded values; receptions say who heard
// which beacon when, from which source; frames, a view of the two, show each reception
// with its bytes.
// Storing the same frames again adds nothing, so a load cut off by a failure is completed
// by running it again.
//
// Values reach the server only as parameters or COPY data, never inside SQL text. Errors
// name the server as host:port/dbname, never the connection text, which may hold a
// password.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/loading.h"

struct pg_conn;

namespace bt {

// The newest schema this program writes; older ones are upgraded on opening.
inline constexpr int kArchiveSchemaVersion = 3;
// The channel new beacons are announced on: each statement that adds beacons sends their
// ids, in order, separated by commas, at most 300 to a notification.
inline constexpr std::string_view kArchiveChannel = "beacon_archive";

// The query of Archive::LoadRange: $1, $2 the range's start and end (timestamptz), $3 the
// satellites (text[], NULL for all), $4 the limit. Public so that its plan can be shown.
extern const char* const kArchiveRangeQuery;

enum class FrameSource { Kiss, Text, Download, Live };
// "kiss", "text", "download", "live": the source column's values.
std::string_view FrameSourceName(FrameSource source);
// The source a kind of log's frames are stored as.
FrameSource FrameSourceOfLog(LogKind kind);

// One received beacon as it goes to the archive.
struct ArchiveBeacon {
  std::int64_t receivedAt = 0;  // seconds since 1970, UTC
  std::string station;
  FrameSource source = FrameSource::Kiss;
  std::array<std::uint8_t, kBeaconPayloadSize> payload{};
};

// A new beacon as announced to listeners.
struct ArchiveNotice {
  std::int64_t beaconId = 0;
};

class Archive {
 public:
  // Connects with conninfo as libpq reads it (a URL or key=value text; the environment
  // and password file fill what it leaves out) and brings the schema up to
  // `schemaVersion`, each step in a transaction of its own. Null, with the reason in
  // error, when the server cannot be reached or the schema cannot be made. A server that
  // does not answer is given up after 10 s, unless conninfo or PGCONNECT_TIMEOUT sets
  // connect_timeout.
  static std::unique_ptr<Archive> Open(const std::string& conninfo, std::string& error,
                                       int schemaVersion = kArchiveSchemaVersion);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // "host:port/dbname", for messages.
  const std::string& Server() const { return server_; }
  // The schema version the database holds; -1 when it cannot be read.
  int SchemaVersion();

  // Stores the beacons in one transaction: beacons new to the archive copied in with their
  // receptions, the receptions of known ones added where missing. Empty on success, else why nothing of
  // them was stored.
  std::string Store(std::span<const ArchiveBeacon> beacons);

  // Appends the earliest `limit` beacons first received in [fromSeconds, toSeconds) of
  // the satellites named (SatelliteName; empty: every satellite), in time order.
  std::string LoadRange(std::int64_t fromSeconds, std::int64_t toSeconds, std::span<const std::string> satellites,
                        RecordStore& store, int limit = kRecordCapacity);

  // Appends the beacons of these ids (announced ones) in time order, the order of their
  // ids among equal times; ids the archive does not hold are passed over.
  std::string LoadBeacons(std::span<const std::int64_t> ids, RecordStore& store);
  // The receptions the archive holds from station, into count.
  std::string CountReceptions(std::string_view station, std::int64_t& count);

  // Starts listening for new beacons on kArchiveChannel.
  std::string Listen();
  // Waits up to `wait` for announcements and appends them to notices.
  std::string WaitForNotices(std::chrono::milliseconds wait, std::vector<ArchiveNotice>& notices);

  // Whether the connection still stands.
  bool Connected() const;
  // Brings a lost connection back, waiting at most `wait` for the server (a live feed
  // must not stall on a server that does not answer): Pending when it is still under
  // way, to be stepped on by the next call; Failed with the reason in error.
  enum class Reconnection { Connected, Pending, Failed };
  Reconnection Reconnect(std::chrono::milliseconds wait, std::string& error);

 private:
  Archive(pg_conn* connection, std::string conninfo);
  std::string Failure(std::string_view what, std::string_view detail) const;
  std::string Upgrade(int schemaVersion);
  std::string Exec(const char* sql);
  std::string CopyIn(const char* sql, std::string& data, std::string* state = nullptr);

  // Beacons this connection stored or found in the archive lately: a beacon's id never
  // changes and its first reception only moves earlier, so these need no look in the
  // archive. Two generations of at most kRemembered each bound the memory.
  struct KnownBeacon {
    std::int64_t id = 0;
    std::int64_t firstMicros = 0;  // since 2000, as the server counts
  };
  struct PayloadHash {
    std::size_t operator()(const std::array<std::uint8_t, kBeaconPayloadSize>& payload) const;
  };
  using KnownBeacons = std::unordered_map<std::array<std::uint8_t, kBeaconPayloadSize>, KnownBeacon, PayloadHash>;
  static constexpr std::size_t kRemembered = 100000;
  const KnownBeacon* Remembered(const std::array<std::uint8_t, kBeaconPayloadSize>& payload) const;
  void Remember(const std::array<std::uint8_t, kBeaconPayloadSize>& payload, KnownBeacon beacon);

  pg_conn* connection_ = nullptr;
  std::string conninfo_;
  std::string server_;
  std::vector<std::string> secrets_;  // what must never appear in a message
  std::string copyData_;              // reused for every batch
  std::string receptionData_;         // likewise
  std::string stagedData_;            // likewise
  KnownBeacons recent_, older_;
  bool guessNew_ = false;  // the last batch found no beacon it did not know of
  std::vector<std::uint32_t> order_;  // the batch's order for the copy, likewise
  bool resetting_ = false;            // a reconnection is under way
};

// Feeds an archive in batches: beacons gather until a batch is full (or Flush), then go
// in one Store. While the server cannot be reached they stay in memory, at most
// `maxHeld` of them; the ones beyond are dropped and counted. A lost connection is tried
// again after a pause that doubles up to 30 s.
class ArchiveFeed {
 public:
  ArchiveFeed(Archive& archive, std::size_t batch = 5000, std::size_t maxHeld = 100000);

  // Adds a beacon; stores the batch once it is full. Empty, or the failure of that store.
  std::string Add(const ArchiveBeacon& beacon);
  // Stores what is held. Empty, or the failure (the beacons stay held).
  std::string Flush();

  std::size_t Held() const { return held_.size(); }
  std::int64_t Dropped() const { return dropped_; }
  std::int64_t Stored() const { return stored_; }
  // Live feeding: the first beacon dropped since the feed was last able to store sets this;
  // the caller tells it once and clears it.
  bool fullNoticePending = false;

 private:
  Archive& archive_;
  std::size_t batch_;
  std::size_t maxHeld_;
  std::deque<ArchiveBeacon> held_;
  std::int64_t dropped_ = 0;
  std::int64_t stored_ = 0;
  bool full_ = false;
  std::chrono::steady_clock::time_point nextTry_{};
  std::chrono::milliseconds backOff_{0};
};

}  // namespace bt
