// The shared archive: every beacon any station received, kept in a PostgreSQL database
// that the program creates and upgrades itself. Each distinct 23-byte payload is one
// beacon row with its earliest reception and decoded values; receptions say who heard
// which beacon when, from which source; frames, a view of the two, show each reception
// with its bytes.
// Storing the same frames again adds nothing, so a load cut off by a failure is completed
// by running it again.
//
// Times go to the server and come back as numbers (timestamptz in COPY's binary form,
// milliseconds as integer parameters), never as text. Values reach the server only as
// parameters or COPY data, never inside SQL text. Errors name the server as
// host:port/dbname, never the connection text, which may hold a password.
//
// The parts: archive/schema.cpp (the versioned steps), archive/copy.cpp (COPY's binary
// rows), archive/store.cpp (Store), archive/range.cpp (LoadRange), archive/follow.cpp
// (announcements and LoadBeacons), archive/archive_sink.h (the bounded hand-off with its
// own thread that programs feed).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/beacon.h"
#include "core/telemetry.h"

struct pg_conn;

namespace bt {

// The newest schema this program writes; older ones are upgraded on opening.
extern const int kArchiveSchemaVersion;
// The channel new beacons are announced on: the ids of each batch's new beacons, in
// order, as "first-last" ranges separated by commas, at most 300 ids to a notification.
inline constexpr std::string_view kArchiveChannel = "beacon_archive";

// The query of Archive::LoadRange: $1, $2 the range's start and end (milliseconds since
// 1970, int8), $3 the satellites (text[], NULL for all), $4 the limit. Public so that its
// plan can be shown.
extern const char* const kArchiveRangeQuery;

// "kiss", "text", "download", "live": the names of the sources a reception is stored as;
// empty for Archive (a beacon opened from the archive is never stored again).
std::string_view ArchiveSourceName(BeaconSource source);

// Whether a station's name can be stored as it is: 1 to 64 bytes of UTF-8 without control
// characters. A name from outside (a download's observer) that is not is replaced by the
// storing program's own station.
bool IsStorableStation(std::string_view station);

// A new beacon as announced to listeners.
struct ArchiveNotice {
  std::int64_t beaconId = 0;
};

// Appends the ids an announcement names: "7", "7-5006", or "7,8,9" (archives written
// before the ranges).
void ReadAnnouncement(const char* text, std::vector<ArchiveNotice>& notices);

// What one Store added.
struct StoreCounts {
  std::int64_t receptions = 0;     // the batch's receptions stored or found stored already
  std::int64_t newBeacons = 0;     // beacons the archive did not hold before
  std::int64_t newReceptions = 0;  // receptions the archive did not hold before
  std::int64_t refused = 0;        // receptions without a time or with a station that cannot be stored
};

class Archive {
 public:
  // Connects with conninfo as libpq reads it (a URL or key=value text; the environment
  // and password file fill what it leaves out) and brings the schema up to
  // `schemaVersion`, each step in a transaction of its own. Null, with the reason in
  // error, when the server cannot be reached or the schema cannot be made. A server that
  // does not answer is given up after connectLimit (0: 10 s), unless conninfo or
  // PGCONNECT_TIMEOUT sets connect_timeout. A statement that runs longer than `statementLimit` is cancelled by
  // the server (0: no limit).
  static std::unique_ptr<Archive> Open(const std::string& conninfo, std::string& error,
                                       int schemaVersion = kArchiveSchemaVersion,
                                       std::chrono::milliseconds statementLimit = std::chrono::milliseconds(0),
                                       std::chrono::seconds connectLimit = std::chrono::seconds(0));
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // "host:port/dbname", for messages.
  const std::string& Server() const { return server_; }
  // The schema version the database holds; -1 when it cannot be read.
  int SchemaVersion();
  // The connection's socket, for a watchdog that cuts a call the server never answers.
  int Socket() const;

  // Stores the beacons in one transaction: beacons new to the archive copied in with their
  // receptions, the receptions of known ones added where missing. Each beacon is stored as
  // received by its reception's station; one without a time, or whose station cannot be
  // stored, is passed over and counted as refused. Empty on success, else why nothing of
  // them was stored.
  // A failure's SQLSTATE goes to state when given (empty when the connection failed).
  std::string Store(std::span<const Beacon> beacons, StoreCounts* counts = nullptr, std::string* state = nullptr);

  // Hands the earliest `limit` beacons first received in [fromMs, toMs) (milliseconds
  // since 1970) of the satellites named (SatelliteName; empty: every satellite) to sink, in
  // time order, each with its first reception (source Archive).
  std::string LoadRange(std::int64_t fromMs, std::int64_t toMs, std::span<const std::string> satellites,
                        BeaconSink& sink, int limit = kRecordCapacity);

  // Hands the beacons of these ids (announced ones) to sink in time order, the order of
  // their ids among equal times; ids the archive does not hold are passed over.
  std::string LoadBeacons(std::span<const std::int64_t> ids, BeaconSink& sink);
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
  std::string Prepare();
  std::string Exec(const char* sql);
  std::string CopyIn(const char* sql, std::string& data, std::string* state = nullptr);
  std::string CopyBeacons(std::span<const Beacon> beacons, std::size_t slots,
                          const std::function<const Beacon*(std::size_t)>& slotBeacon, std::int64_t firstId,
                          std::string* state);
  std::string Announce(std::int64_t firstId, std::int64_t count);
  std::string StationIds(std::span<const Beacon> beacons, std::span<const std::uint32_t> order,
                         std::vector<std::int32_t>& ids);
  std::string LoadRows(const char* sql, int nParams, const char* const* values, BeaconSink& sink);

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
  std::unordered_map<std::string, std::int32_t> stations_;  // station ids met on this connection
  bool guessNew_ = false;  // the last batch found no beacon it did not know of
  std::vector<std::uint32_t> order_;  // the batch's order for the copy, likewise
  bool resetting_ = false;            // a reconnection is under way
  std::chrono::milliseconds statementLimit_{0};
};

}  // namespace bt
