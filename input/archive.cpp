#include "input/archive.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>

#include "core/date_time.h"

namespace bt {

namespace {

// The schema's steps, in order: step i brings version i to i + 1. A step once released
// never changes; a new one is added at the end.
struct Step {
  std::initializer_list<const char*> statements;
};
const Step kUpgrades[] = {
    // 0 -> 1: beacons, receptions, and frames as a view of the two. A frame is always
    // a beacon's 23 bytes, so a frame is its reception joined to its beacon: one heap and
    // one index a reception instead of a frame and a reception each with their own.
    // receptions.beacon_id has no foreign key: this program is the only writer of
    // receptions and writes them in the same transaction as their beacons, and the check
    // cost a tenth of storing a download.
    {{"CREATE TABLE beacons ("
      "  id bigserial PRIMARY KEY,"
      "  payload bytea NOT NULL UNIQUE CHECK (length(payload) = 23),"
      "  first_received_at timestamptz NOT NULL,"
      "  satellite text NOT NULL,"
      "  callsign text NOT NULL,"
      "  obc_time bigint NOT NULL,"
      "  channel_values double precision[] NOT NULL)",
      "CREATE TABLE receptions ("
      "  beacon_id bigint NOT NULL,"
      "  station text NOT NULL,"
      "  received_at timestamptz NOT NULL,"
      "  source text NOT NULL CHECK (source IN ('kiss', 'text', 'download', 'live')),"
      "  PRIMARY KEY (beacon_id, station, received_at, source))",
      "CREATE VIEW frames AS"
      "  SELECT r.received_at, r.station, r.source, b.payload AS bytes"
      "  FROM receptions r JOIN beacons b ON b.id = r.beacon_id"}},
    // 1 -> 2: opening a time range fast, the dashboards' view, announcements.
    // The time alone: a range is read in time order and its satellites picked from the
    // rows, and a narrower index costs less to add to.
    {{"CREATE INDEX beacons_by_time ON beacons (first_received_at)",
      "CREATE VIEW beacon_values AS"
      "  SELECT b.first_received_at AS received_at, b.satellite, v.channel, v.value"
      "  FROM beacons b CROSS JOIN LATERAL unnest("
      "    ARRAY['Flags', 'Battery Voltage', 'Current In', 'Current Out', 'Rail5 Current', 'Rail3 Current',"
      "          'COM Temperature', 'EPS Temperature', 'Battery Temperature'],"
      "    b.channel_values) AS v (channel, value)",
      "CREATE FUNCTION announce_beacon() RETURNS trigger LANGUAGE plpgsql AS $$"
      "  BEGIN PERFORM pg_notify('beacon_archive', NEW.id::text); RETURN NULL; END $$",
      "CREATE TRIGGER beacons_announce AFTER INSERT ON beacons"
      "  FOR EACH ROW EXECUTE FUNCTION announce_beacon()"}},
    // 2 -> 3: new beacons announced once a statement, their ids in lists of at most 300
    // (a notification holds less than 8000 bytes): one pg_notify a row cost a fifth of
    // storing a download.
    {{"DROP TRIGGER beacons_announce ON beacons",
      "DROP FUNCTION announce_beacon()",
      "CREATE FUNCTION announce_beacons() RETURNS trigger LANGUAGE plpgsql AS $$"
      "  DECLARE ids text;"
      "  BEGIN"
      "    FOR ids IN SELECT string_agg(id::text, ',' ORDER BY id) FROM"
      "        (SELECT id, (row_number() OVER (ORDER BY id) - 1) / 300 AS part FROM added) numbered"
      "        GROUP BY part ORDER BY part LOOP"
      "      PERFORM pg_notify('beacon_archive', ids);"
      "    END LOOP;"
      "    RETURN NULL;"
      "  END $$",
      "CREATE TRIGGER beacons_announce AFTER INSERT ON beacons REFERENCING NEW TABLE AS added"
      "  FOR EACH STATEMENT EXECUTE FUNCTION announce_beacons()"}},
};
static_assert(std::size(kUpgrades) == kArchiveSchemaVersion);

// The staging table of one connection: the receptions of beacons the archive held
// already are copied here, added to receptions where missing, and gone at commit.
constexpr const char* kStaging =
    "CREATE TEMP TABLE IF NOT EXISTS staged_receptions ("
    "  beacon_id bigint, station text, received_at timestamptz, source text)"
    "  ON COMMIT DELETE ROWS";

// Writers of the archive one after the other, readers unhindered: a batch then knows which
// of its beacons are new and copies them, ids and all, with their receptions, instead of
// inserting each with a look for a conflict.
constexpr const char* kLockBeacons = "LOCK TABLE beacons IN SHARE ROW EXCLUSIVE MODE";
// $1 the batch's payloads (bytea[]): one look in the payload index each (payload =
// ANY ($1) can be planned as a scan of the whole table).
constexpr const char* kKnownBeacons =
    "SELECT b.id, b.payload, b.first_received_at FROM unnest($1) AS p (payload) JOIN beacons b ON b.payload = p.payload";
// $1 how many ids to take; gives the last of them.
constexpr const char* kTakeIds = "SELECT setval('beacons_id_seq', nextval('beacons_id_seq') + $1::bigint - 1)";
// $1 ids, $2 their earlier times (seconds since 1970).
constexpr const char* kEarlierTimes =
    "UPDATE beacons b SET first_received_at = to_timestamp(v.t) FROM unnest($1::bigint[], $2::bigint[]) AS v (id, t)"
    "  WHERE b.id = v.id AND to_timestamp(v.t) < b.first_received_at";
constexpr const char* kAddStaged = "INSERT INTO receptions SELECT * FROM staged_receptions ON CONFLICT DO NOTHING";

struct Result {
  PGresult* result;
  explicit Result(PGresult* r) : result(r) {}
  ~Result() { PQclear(result); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ExecStatusType Status() const { return PQresultStatus(result); }
};

// Appends the beacons of a binary result whose rows are (time as text, payload), in order;
// a row whose payload is not a beacon's is passed over.
void AppendBeaconRows(const PGresult* result, RecordStore& store) {
  SharedTextPool times;
  for (int row = 0; row < PQntuples(result); ++row) {
    if (PQgetlength(result, row, 1) != kBeaconPayloadSize) continue;
    const auto* payload = reinterpret_cast<const std::uint8_t*>(PQgetvalue(result, row, 1));
    // The time was made text on the server; a text's binary form is its bytes.
    const std::string_view time(PQgetvalue(result, row, 0), static_cast<std::size_t>(PQgetlength(result, row, 0)));
    store.Append(BeaconPayload(payload, kBeaconPayloadSize), times.Make(time));
  }
}

// A libpq message on one line: its line breaks and tabs, and runs of them, one blank each.
std::string Trimmed(const char* message) {
  std::string text;
  for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
    const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
    if (!blank) {
      text += *c;
    } else if (!text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// COPY's binary form: big-endian integers, each field its length then its bytes.
void AppendBig(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
}
void AppendField(std::string& out, std::string_view bytes) {
  AppendBig(out, bytes.size(), 4);
  out += bytes;
}
void AppendNull(std::string& out) { AppendBig(out, 0xffffffffu, 4); }

// Signature, flags, header extension length.
constexpr std::string_view kCopyHeader{"PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0", 19};
// Seconds from 1970 to 2000, where the server's timestamps count from, in microseconds.
constexpr std::int64_t kServerEpoch = 946684800;
constexpr std::uint32_t kFloat8Oid = 701;

void AppendTime(std::string& out, std::int64_t seconds) {
  AppendBig(out, 8, 4);
  AppendBig(out, static_cast<std::uint64_t>((seconds - kServerEpoch) * 1'000'000), 8);
}
std::string_view PayloadText(const ArchiveBeacon& beacon) {
  return {reinterpret_cast<const char*>(beacon.payload.data()), beacon.payload.size()};
}

// A beacons row in COPY's binary form: the beacon at its reception's time.
void AppendBeaconRow(std::string& out, std::int64_t id, const ArchiveBeacon& beacon, TelemetryRecord& record) {
  AppendBig(out, 7, 2);
  AppendBig(out, 8, 4);
  AppendBig(out, static_cast<std::uint64_t>(id), 8);
  AppendField(out, PayloadText(beacon));
  AppendTime(out, beacon.receivedAt);
  DecodePayload(BeaconPayload(beacon.payload), SharedText(), record);
  const std::string_view satellite = SatelliteName(record.Callsign);
  AppendField(out, satellite.empty() ? std::string_view(record.Callsign) : satellite);
  AppendField(out, record.Callsign);
  std::int64_t obc = 0;
  const char* obcEnd = record.ObcTime.data() + record.ObcTime.size();
  if (const auto [end, ec] = std::from_chars(record.ObcTime.data(), obcEnd, obc); ec == std::errc() && end == obcEnd) {
    AppendBig(out, 8, 4);
    AppendBig(out, static_cast<std::uint64_t>(obc), 8);
  } else {
    AppendNull(out);  // refused by the column: the batch fails whole
  }
  // A one-dimensional float8 array: dimensions, no nulls, element type, length, lower bound.
  const std::size_t n = record.Values.size();
  AppendBig(out, 20 + 12 * n, 4);
  AppendBig(out, 1, 4);
  AppendBig(out, 0, 4);
  AppendBig(out, kFloat8Oid, 4);
  AppendBig(out, n, 4);
  AppendBig(out, 1, 4);
  for (const double value : record.Values) {
    AppendBig(out, 8, 4);
    AppendBig(out, std::bit_cast<std::uint64_t>(value), 8);
  }
}

// A receptions row (or staged_receptions, the same columns).
void AppendReceptionRow(std::string& out, const ArchiveBeacon& beacon, std::int64_t beaconId) {
  AppendBig(out, 4, 2);
  AppendBig(out, 8, 4);
  AppendBig(out, static_cast<std::uint64_t>(beaconId), 8);
  AppendField(out, beacon.station);
  AppendTime(out, beacon.receivedAt);
  AppendField(out, FrameSourceName(beacon.source));
}

std::int64_t BigEndian(const char* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  return static_cast<std::int64_t>(value);
}

// Seconds to wait for the server's answer when connecting, unless the user says otherwise.
constexpr const char* kArchiveConnectTimeout = "10";

}  // namespace

const char* const kArchiveRangeQuery =
    "SELECT to_char(first_received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), payload FROM beacons"
    " WHERE first_received_at >= $1::timestamptz AND first_received_at < $2::timestamptz"
    "   AND ($3::text[] IS NULL OR satellite = ANY ($3::text[]))"
    " ORDER BY first_received_at, id LIMIT $4::integer";

std::string_view FrameSourceName(FrameSource source) {
  switch (source) {
    case FrameSource::Kiss: return "kiss";
    case FrameSource::Text: return "text";
    case FrameSource::Download: return "download";
    case FrameSource::Live: return "live";
  }
  return "kiss";
}

FrameSource FrameSourceOfLog(LogKind kind) {
  switch (kind) {
    case LogKind::Kiss: return FrameSource::Kiss;
    case LogKind::Text: return FrameSource::Text;
    case LogKind::Satnogs: return FrameSource::Download;
  }
  return FrameSource::Kiss;
}

Archive::Archive(pg_conn* connection, std::string conninfo) : connection_(connection), conninfo_(std::move(conninfo)) {
  const char* host = PQhost(connection_);
  const char* port = PQport(connection_);
  const char* db = PQdb(connection_);
  server_ = std::string(host != nullptr ? host : "") + ":" + (port != nullptr ? port : "") + "/" + (db != nullptr ? db : "");
  if (PQconninfoOption* options = PQconninfo(connection_)) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') secrets_.emplace_back(o->val);
    }
    PQconninfoFree(options);
  }
  if (const char* password = std::getenv("PGPASSWORD"); password != nullptr && password[0] != '\0') {
    secrets_.emplace_back(password);
  }
}

Archive::~Archive() { PQfinish(connection_); }

std::unique_ptr<Archive> Archive::Open(const std::string& conninfo, std::string& error, int schemaVersion) {
  // libpq waits for a host that does not answer as long as the system lets a connection
  // try, minutes; a limit of our own applies unless the user set one (in the connection
  // text or PGCONNECT_TIMEOUT). The connection text comes after it, so its own wins.
  const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* const values[] = {kArchiveConnectTimeout, conninfo.c_str(), nullptr};
  const char* timeout = std::getenv("PGCONNECT_TIMEOUT");
  const bool ours = timeout == nullptr || timeout[0] == '\0';
  PGconn* connection = PQconnectdbParams(ours ? keywords : keywords + 1, ours ? values : values + 1, 1);
  if (connection == nullptr) {
    error = "cannot reach the archive: out of memory";
    return nullptr;
  }
  // The server's notices ("already exists, skipping") are no news to the user.
  PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
  std::unique_ptr<Archive> archive(new Archive(connection, conninfo));
  if (PQstatus(connection) != CONNECTION_OK) {
    error = archive->Failure("cannot connect to the archive", PQerrorMessage(connection));
    return nullptr;
  }
  error = archive->Upgrade(schemaVersion);
  if (error.empty()) error = archive->Exec(kStaging);
  if (!error.empty()) return nullptr;
  return archive;
}

// What went wrong, naming the server; the password, should the server's message repeat
// it, is blanked out.
std::string Archive::Failure(std::string_view what, std::string_view detail) const {
  std::string text = std::string(what) + " " + server_;
  const std::string trimmed = Trimmed(std::string(detail).c_str());
  if (!trimmed.empty()) text += ": " + trimmed;
  for (const std::string& secret : secrets_) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

std::string Archive::Exec(const char* sql) {
  const Result result(PQexecParams(connection_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (result.Status() != PGRES_COMMAND_OK && result.Status() != PGRES_TUPLES_OK) {
    return Failure("archive", PQresultErrorMessage(result.result));
  }
  return {};
}

int Archive::SchemaVersion() {
  const Result result(PQexecParams(connection_, "SELECT max(version) FROM schema_version", 0, nullptr, nullptr,
                                   nullptr, nullptr, 0));
  if (result.Status() != PGRES_TUPLES_OK || PQntuples(result.result) != 1) return -1;
  return PQgetisnull(result.result, 0, 0) ? 0 : std::atoi(PQgetvalue(result.result, 0, 0));
}

std::string Archive::Upgrade(int schemaVersion) {
  // The version table first, alone: two programs opening a new archive at once both get
  // it, and the lock below puts their upgrades one after the other.
  // A program that loses the race to make it fails on the catalog's uniqueness once the
  // other has committed; its second try finds the table.
  std::string error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if ((error = Exec("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)")).empty()) break;
  }
  if (!error.empty()) return error;
  for (;;) {
    if (!(error = Exec("BEGIN")).empty()) return error;
    if (!(error = Exec("LOCK TABLE schema_version IN EXCLUSIVE MODE")).empty()) break;
    const int version = SchemaVersion();
    if (version < 0) {
      error = Failure("cannot read the archive's schema version on", PQerrorMessage(connection_));
      break;
    }
    if (version > kArchiveSchemaVersion) {
      error = "the archive " + server_ + " has schema version " + std::to_string(version) +
              ", newer than this program's " + std::to_string(kArchiveSchemaVersion);
      break;
    }
    if (version >= schemaVersion) return Exec("COMMIT");
    for (const char* statement : kUpgrades[version].statements) {
      if (!(error = Exec(statement)).empty()) break;
    }
    if (!error.empty()) break;
    const std::string next = std::to_string(version + 1);
    const char* values[] = {next.c_str()};
    const Result done(PQexecParams(connection_, "INSERT INTO schema_version (version) VALUES ($1::integer)", 1,
                                   nullptr, values, nullptr, nullptr, 0));
    if (done.Status() != PGRES_COMMAND_OK) {
      error = Failure("archive", PQresultErrorMessage(done.result));
      break;
    }
    if (!(error = Exec("COMMIT")).empty()) return error;
  }
  PQclear(PQexecParams(connection_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0));
  return error;
}

// Copies data (COPY's binary form, header and trailer added here) with sql; empty, or the
// server's reason (its SQLSTATE into state, when given).
std::string Archive::CopyIn(const char* sql, std::string& data, std::string* state) {
  data.append("\xff\xff", 2);
  {
    const Result copy(PQexecParams(connection_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (copy.Status() != PGRES_COPY_IN) return PQresultErrorMessage(copy.result);
  }
  if (PQputCopyData(connection_, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(connection_, nullptr) != 1) {
    return PQerrorMessage(connection_);
  }
  std::string error;
  while (PGresult* r = PQgetResult(connection_)) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK && error.empty()) {
      error = PQresultErrorMessage(r);
      const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
      if (state != nullptr && code != nullptr) *state = code;
    }
    PQclear(r);
  }
  return error;
}

std::size_t Archive::PayloadHash::operator()(const std::array<std::uint8_t, kBeaconPayloadSize>& payload) const {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : payload) hash = (hash ^ byte) * 1099511628211ull;
  return static_cast<std::size_t>(hash);
}

const Archive::KnownBeacon* Archive::Remembered(const std::array<std::uint8_t, kBeaconPayloadSize>& payload) const {
  if (const auto found = recent_.find(payload); found != recent_.end()) return &found->second;
  if (const auto found = older_.find(payload); found != older_.end()) return &found->second;
  return nullptr;
}

void Archive::Remember(const std::array<std::uint8_t, kBeaconPayloadSize>& payload, KnownBeacon beacon) {
  if (recent_.size() >= kRemembered) {
    older_ = std::move(recent_);
    recent_.clear();
  }
  recent_[payload] = beacon;
}

std::string Archive::Store(std::span<const ArchiveBeacon> beacons) {
  if (beacons.empty()) return {};
  if (PQstatus(connection_) != CONNECTION_OK) return Failure("lost the connection to the archive", "");
  // The batch's receptions once each, in payload order, the earliest of a payload first.
  order_.clear();
  for (std::size_t i = 0; i < beacons.size(); ++i) order_.push_back(static_cast<std::uint32_t>(i));
  const auto key = [&](std::uint32_t i) {
    const ArchiveBeacon& b = beacons[i];
    return std::tie(b.payload, b.receivedAt, b.station, b.source);
  };
  std::sort(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) { return key(x) < key(y); });
  order_.erase(std::unique(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) { return key(x) == key(y); }),
               order_.end());
  // One slot a payload, in payload order: known to be in the archive (this connection
  // stored or found it lately), or not known to be.
  struct Slot {
    std::size_t first;  // into order_: the payload's earliest reception in the batch
    KnownBeacon known;
    bool isNew;
  };
  std::vector<Slot> slots;
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const ArchiveBeacon& beacon = beacons[order_[k]];
    if (k > 0 && beacons[order_[k - 1]].payload == beacon.payload) continue;
    const KnownBeacon* known = Remembered(beacon.payload);
    slots.push_back({k, known != nullptr ? *known : KnownBeacon{}, known == nullptr});
  }

  const auto fail = [this](std::string_view detail) {
    std::string text = Failure("cannot store in the archive", detail);
    PQclear(PQexecParams(connection_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0));
    return text;
  };
  const auto run = [this](const char* sql) {
    const Result result(PQexecParams(connection_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    return result.Status() == PGRES_COMMAND_OK ? std::string() : std::string(PQresultErrorMessage(result.result));
  };
  {
    const Result begin(PQexecParams(connection_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (begin.Status() != PGRES_COMMAND_OK) return Failure("cannot store in the archive", PQerrorMessage(connection_));
  }
  if (std::string error = run(kLockBeacons); !error.empty()) return fail(error);

  // Unless the last batch met beacons it did not know of, the ones not known are taken
  // for new without a look: should one be in the archive after all, the copy fails on
  // the payload's uniqueness and the batch is stored again with the look.
  if (!guessNew_) {
    // Its payloads as a bytea[] in binary form: dimensions, no nulls, element type,
    // length, lower bound, then each element.
    std::string payloads;
    std::uint32_t count = 0;
    for (const Slot& slot : slots) {
      if (!slot.isNew) continue;
      AppendField(payloads, PayloadText(beacons[order_[slot.first]]));
      ++count;
    }
    std::string header;
    for (const std::uint32_t word : {1u, 0u, 17u, count, 1u}) AppendBig(header, word, 4);
    payloads.insert(0, header);
    const Oid byteaArray = 1001;
    const char* values[] = {payloads.data()};
    const int lengths[] = {static_cast<int>(payloads.size())};
    const int binary[] = {1};
    const Result held(PQexecParams(connection_, kKnownBeacons, 1, &byteaArray, values, lengths, binary, 1));
    if (held.Status() != PGRES_TUPLES_OK) return fail(PQresultErrorMessage(held.result));
    for (int row = 0; row < PQntuples(held.result); ++row) {
      if (PQgetlength(held.result, row, 0) != 8 || PQgetlength(held.result, row, 2) != 8) return fail("unexpected beacon row");
      const std::string_view payload(PQgetvalue(held.result, row, 1),
                                     static_cast<std::size_t>(PQgetlength(held.result, row, 1)));
      const auto slot = std::lower_bound(slots.begin(), slots.end(), payload, [&](const Slot& s, std::string_view p) {
        return PayloadText(beacons[order_[s.first]]) < p;
      });
      if (slot == slots.end() || PayloadText(beacons[order_[slot->first]]) != payload) continue;
      slot->known = {BigEndian(PQgetvalue(held.result, row, 0)), BigEndian(PQgetvalue(held.result, row, 2))};
      slot->isNew = false;
    }
    guessNew_ = PQntuples(held.result) == 0;
  }
  // Ids for the new ones, in payload order.
  const auto fresh = static_cast<std::int64_t>(std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.isNew; }));
  std::int64_t nextId = 0;
  if (fresh > 0) {
    const std::string count = std::to_string(fresh);
    const char* values[] = {count.c_str()};
    const Result ids(PQexecParams(connection_, kTakeIds, 1, nullptr, values, nullptr, nullptr, 0));
    if (ids.Status() != PGRES_TUPLES_OK || PQntuples(ids.result) != 1) return fail(PQresultErrorMessage(ids.result));
    nextId = std::strtoll(PQgetvalue(ids.result, 0, 0), nullptr, 10) - fresh + 1;
  }

  // New beacons and their receptions straight in; the receptions of known beacons
  // staged, to be added where missing; known beacons heard earlier get the earlier time.
  std::string& newBeacons = copyData_;
  std::string& newReceptions = receptionData_;
  std::string& staged = stagedData_;
  newBeacons.assign(kCopyHeader);
  newReceptions.assign(kCopyHeader);
  staged.assign(kCopyHeader);
  bool anyStaged = false;
  std::string earlierIds = "{", earlierTimes = "{";
  TelemetryRecord record;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    Slot& slot = slots[s];
    const ArchiveBeacon& first = beacons[order_[slot.first]];
    const std::int64_t firstMicros = (first.receivedAt - kServerEpoch) * 1'000'000;
    if (slot.isNew) {
      slot.known = {nextId++, firstMicros};
      AppendBeaconRow(newBeacons, slot.known.id, first, record);
    } else if (firstMicros < slot.known.firstMicros) {
      if (earlierIds.size() > 1) earlierIds += ',', earlierTimes += ',';
      earlierIds += std::to_string(slot.known.id);
      earlierTimes += std::to_string(first.receivedAt);
      slot.known.firstMicros = firstMicros;
    }
    const std::size_t end = s + 1 < slots.size() ? slots[s + 1].first : order_.size();
    for (std::size_t k = slot.first; k < end; ++k) {
      AppendReceptionRow(slot.isNew ? newReceptions : staged, beacons[order_[k]], slot.known.id);
    }
    anyStaged = anyStaged || !slot.isNew;
  }
  if (fresh > 0) {
    std::string state;
    if (std::string error = CopyIn("COPY beacons (id, payload, first_received_at, satellite, callsign, obc_time,"
                                   " channel_values) FROM STDIN (FORMAT binary)",
                                   newBeacons, &state);
        !error.empty()) {
      if (state != "23505" || !guessNew_) return fail(error);
      PQclear(PQexecParams(connection_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0));
      guessNew_ = false;
      return Store(beacons);
    }
    if (std::string error = CopyIn("COPY receptions (beacon_id, station, received_at, source) FROM STDIN (FORMAT binary)",
                                   newReceptions);
        !error.empty()) {
      return fail(error);
    }
  }
  if (earlierIds.size() > 1) {
    earlierIds += '}';
    earlierTimes += '}';
    const char* values[] = {earlierIds.c_str(), earlierTimes.c_str()};
    const Result update(PQexecParams(connection_, kEarlierTimes, 2, nullptr, values, nullptr, nullptr, 0));
    if (update.Status() != PGRES_COMMAND_OK) return fail(PQresultErrorMessage(update.result));
  }
  if (anyStaged) {
    if (std::string error = CopyIn("COPY staged_receptions FROM STDIN (FORMAT binary)", staged); !error.empty()) {
      return fail(error);
    }
    if (std::string error = run(kAddStaged); !error.empty()) return fail(error);
  }
  const Result commit(PQexecParams(connection_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (commit.Status() != PGRES_COMMAND_OK) return fail(PQresultErrorMessage(commit.result));
  for (const Slot& slot : slots) Remember(beacons[order_[slot.first]].payload, slot.known);
  return {};
}

std::string Archive::LoadRange(std::int64_t fromSeconds, std::int64_t toSeconds,
                               std::span<const std::string> satellites, RecordStore& store, int limit) {
  const std::string from = IsoUtcText(fromSeconds), to = IsoUtcText(toSeconds), count = std::to_string(limit);
  // The satellites as an array literal's elements, each quoted, so any name is a value.
  std::string names = "{";
  for (std::size_t i = 0; i < satellites.size(); ++i) {
    if (i > 0) names += ',';
    names += '"';
    for (const char c : satellites[i]) {
      if (c == '"' || c == '\\') names += '\\';
      names += c;
    }
    names += '"';
  }
  names += '}';
  const char* values[] = {from.c_str(), to.c_str(), satellites.empty() ? nullptr : names.c_str(), count.c_str()};
  const Result result(PQexecParams(
      connection_,
      kArchiveRangeQuery,
      4, nullptr, values, nullptr, nullptr, 1));
  if (result.Status() != PGRES_TUPLES_OK) return Failure("cannot read the archive", PQresultErrorMessage(result.result));
  AppendBeaconRows(result.result, store);
  return {};
}

std::string Archive::LoadBeacons(std::span<const std::int64_t> ids, RecordStore& store) {
  if (ids.empty()) return {};
  std::string list = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += '}';
  const char* values[] = {list.c_str()};
  const Result result(PQexecParams(
      connection_,
      "SELECT to_char(first_received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), payload FROM beacons"
      " WHERE id = ANY ($1::bigint[]) ORDER BY first_received_at, id",
      1, nullptr, values, nullptr, nullptr, 1));
  if (result.Status() != PGRES_TUPLES_OK) return Failure("cannot read the archive", PQresultErrorMessage(result.result));
  AppendBeaconRows(result.result, store);
  return {};
}

std::string Archive::CountReceptions(std::string_view station, std::int64_t& count) {
  const std::string name(station);
  const char* values[] = {name.c_str()};
  const Result result(PQexecParams(connection_, "SELECT count(*) FROM receptions WHERE station = $1", 1, nullptr,
                                   values, nullptr, nullptr, 0));
  if (result.Status() != PGRES_TUPLES_OK || PQntuples(result.result) != 1) {
    return Failure("cannot read the archive", PQresultErrorMessage(result.result));
  }
  count = std::strtoll(PQgetvalue(result.result, 0, 0), nullptr, 10);
  return {};
}

std::string Archive::Listen() {
  const std::string channel(kArchiveChannel);
  // LISTEN takes a name, not a parameter: the name is quoted as an identifier by libpq.
  char* quoted = PQescapeIdentifier(connection_, channel.data(), channel.size());
  if (quoted == nullptr) return Failure("cannot listen on", PQerrorMessage(connection_));
  const std::string sql = "LISTEN " + std::string(quoted);
  PQfreemem(quoted);
  return Exec(sql.c_str());
}

std::string Archive::WaitForNotices(std::chrono::milliseconds wait, std::vector<ArchiveNotice>& notices) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (PQconsumeInput(connection_) != 1) return Failure("lost the connection to the archive", PQerrorMessage(connection_));
    bool got = false;
    while (PGnotify* notify = PQnotifies(connection_)) {
      // "id,id,...": the beacons one statement added.
      for (const char* id = notify->extra; *id != '\0';) {
        char* end = nullptr;
        const long long value = std::strtoll(id, &end, 10);
        if (end == id) break;
        notices.push_back({value});
        id = *end == ',' ? end + 1 : end;
      }
      PQfreemem(notify);
      got = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (got || left.count() <= 0) return {};
    pollfd wait_for{PQsocket(connection_), POLLIN, 0};
    ::poll(&wait_for, 1, static_cast<int>(left.count()));
  }
}

bool Archive::Connected() const { return PQstatus(connection_) == CONNECTION_OK; }

Archive::Reconnection Archive::Reconnect(std::chrono::milliseconds wait, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (!resetting_) {
    if (PQresetStart(connection_) != 1) {
      error = Failure("cannot connect to the archive", PQerrorMessage(connection_));
      return Reconnection::Failed;
    }
    resetting_ = true;
  }
  for (;;) {
    const PostgresPollingStatusType state = PQresetPoll(connection_);
    if (state == PGRES_POLLING_OK) {
      resetting_ = false;
      error = Exec(kStaging);
      return error.empty() ? Reconnection::Connected : Reconnection::Failed;
    }
    if (state == PGRES_POLLING_FAILED) {
      resetting_ = false;
      error = Failure("cannot connect to the archive", PQerrorMessage(connection_));
      return Reconnection::Failed;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Reconnection::Pending;
    pollfd ready{PQsocket(connection_), static_cast<short>(state == PGRES_POLLING_WRITING ? POLLOUT : POLLIN), 0};
    ::poll(&ready, 1, static_cast<int>(left.count()));
  }
}

// ---- Feeding in batches ---------------------------------------------------------------------

// How long one Flush waits for a server that is being reconnected to.
constexpr std::chrono::milliseconds kReconnectWait{200};

ArchiveFeed::ArchiveFeed(Archive& archive, std::size_t batch, std::size_t maxHeld)
    : archive_(archive), batch_(std::max<std::size_t>(batch, 1)), maxHeld_(std::max(maxHeld, batch_)) {}

std::string ArchiveFeed::Add(const ArchiveBeacon& beacon) {
  if (held_.size() >= maxHeld_) {
    ++dropped_;
    if (!full_) fullNoticePending = true;
    full_ = true;
  } else {
    held_.push_back(beacon);
  }
  return held_.size() >= batch_ ? Flush() : std::string();
}

std::string ArchiveFeed::Flush() {
  while (!held_.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (!archive_.Connected()) {
      const std::string waiting =
          "the archive " + archive_.Server() + " cannot be reached; " + std::to_string(held_.size()) + " beacons wait";
      if (now < nextTry_) return waiting;
      std::string error;
      switch (archive_.Reconnect(kReconnectWait, error)) {
        case Archive::Reconnection::Connected:
          break;
        case Archive::Reconnection::Pending:
          return waiting;
        case Archive::Reconnection::Failed:
          backOff_ = std::min<std::chrono::milliseconds>(
              std::max<std::chrono::milliseconds>(backOff_ * 2, std::chrono::seconds(1)), std::chrono::seconds(30));
          nextTry_ = now + backOff_;
          return error;
      }
    }
    const std::size_t n = std::min(held_.size(), batch_);
    const std::vector<ArchiveBeacon> batch(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    if (std::string error = archive_.Store(batch); !error.empty()) {
      if (!archive_.Connected()) nextTry_ = now;  // try again at once next time, then back off
      return error;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    stored_ += static_cast<std::int64_t>(n);
    backOff_ = std::chrono::milliseconds(0);
    full_ = false;
  }
  return {};
}

}  // namespace bt
