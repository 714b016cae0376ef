// Storing a batch of beacons: one transaction, new beacons and their receptions copied in,
// receptions of known beacons added where missing, new beacons announced.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>

#include "archive/archive.h"
#include "archive/archive_internal.h"
#include "archive/copy.h"

namespace bt {

namespace {

using archive_internal::Result;
using namespace archive_copy;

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
// $1 ids, $2 their earlier times (milliseconds since 1970).
constexpr const char* kEarlierTimes =
    "UPDATE beacons b SET first_received_at = v.t FROM"
    "  (SELECT id, 'epoch'::timestamptz + ms * interval '1 millisecond' AS t"
    "   FROM unnest($1::bigint[], $2::bigint[]) AS u (id, ms)) v"
    "  WHERE b.id = v.id AND v.t < b.first_received_at";
constexpr const char* kAddStaged = "INSERT INTO receptions SELECT * FROM staged_receptions ON CONFLICT DO NOTHING";
constexpr const char* kAddStations = "INSERT INTO stations (name) SELECT unnest($1::text[]) ON CONFLICT (name) DO NOTHING";
constexpr const char* kStationIds = "SELECT id, name FROM stations WHERE name = ANY ($1::text[])";

// The rows go to the server in pieces of about this many bytes, so that it takes in one
// piece while the next is made.
constexpr std::size_t kCopyPiece = 256 * 1024;

// An array literal of the names, each quoted, so any name is a value.
std::string TextArray(const std::vector<std::string_view>& names) {
  std::string text = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ',';
    text += '"';
    for (const char c : names[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "}";
}

}  // namespace

std::string Archive::StationIds(std::span<const Beacon> beacons, std::span<const std::uint32_t> order,
                                std::vector<std::int32_t>& ids) {
  ids.assign(beacons.size(), 0);
  std::vector<std::string_view> unknown;
  for (const std::uint32_t i : order) {
    const std::string_view name = beacons[i].reception.station.view();
    if (const auto found = stations_.find(std::string(name)); found != stations_.end()) {
      ids[i] = found->second;
    } else if (std::find(unknown.begin(), unknown.end(), name) == unknown.end()) {
      unknown.push_back(name);
    }
  }
  if (!unknown.empty()) {
    const std::string names = TextArray(unknown);
    const char* values[] = {names.c_str()};
    const Result added(PQexecParams(connection_, kAddStations, 1, nullptr, values, nullptr, nullptr, 0));
    if (added.Status() != PGRES_COMMAND_OK) return PQresultErrorMessage(added.result);
    const Result found(PQexecParams(connection_, kStationIds, 1, nullptr, values, nullptr, nullptr, 0));
    if (found.Status() != PGRES_TUPLES_OK) return PQresultErrorMessage(found.result);
    for (int row = 0; row < PQntuples(found.result); ++row) {
      stations_[PQgetvalue(found.result, row, 1)] = static_cast<std::int32_t>(std::atol(PQgetvalue(found.result, row, 0)));
    }
    for (const std::uint32_t i : order) {
      if (ids[i] != 0) continue;
      const auto station = stations_.find(std::string(beacons[i].reception.station.view()));
      if (station == stations_.end()) return "a station's id was not found";
      ids[i] = station->second;
    }
  }
  return {};
}

// New beacons are announced as the range of their ids: a batch's new beacons take
// consecutive ids. Sent in the batch's transaction, the notification goes out at commit.
std::string Archive::Announce(std::int64_t firstId, std::int64_t count) {
  const std::string channel(kArchiveChannel);
  const std::string ids = count == 1 ? std::to_string(firstId)
                                     : std::to_string(firstId) + "-" + std::to_string(firstId + count - 1);
  const char* values[] = {channel.c_str(), ids.c_str()};
  const Result result(PQexecParams(connection_, "SELECT pg_notify($1, $2)", 2, nullptr, values, nullptr, nullptr, 0));
  return result.Status() == PGRES_TUPLES_OK ? std::string() : std::string(PQresultErrorMessage(result.result));
}

std::string Archive::Store(std::span<const Beacon> beacons, StoreCounts* counts, std::string* state) {
  StoreCounts tally;
  if (state != nullptr) state->clear();
  if (counts != nullptr) *counts = tally;
  if (beacons.empty()) return {};
  if (PQstatus(connection_) != CONNECTION_OK) return Failure("lost the connection to the archive", "");
  // The batch's receptions once each, in payload order, the earliest of a payload first;
  // those that cannot be stored are left out and counted.
  order_.clear();
  for (std::size_t i = 0; i < beacons.size(); ++i) {
    const Reception& reception = beacons[i].reception;
    if (!reception.utcMillis || SourceCode(reception.source) == 0 || !IsStorableStation(reception.station.view())) {
      ++tally.refused;
      continue;
    }
    order_.push_back(static_cast<std::uint32_t>(i));
  }
  const auto key = [&](std::uint32_t i) {
    const Beacon& b = beacons[i];
    return std::make_tuple(std::cref(b.payload), *b.reception.utcMillis, b.reception.station.view(), b.reception.source);
  };
  std::sort(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) { return key(x) < key(y); });
  order_.erase(std::unique(order_.begin(), order_.end(), [&](std::uint32_t x, std::uint32_t y) { return key(x) == key(y); }),
               order_.end());
  if (order_.empty()) {
    if (counts != nullptr) *counts = tally;
    return {};
  }
  // One slot a payload, in payload order: known to be in the archive (this connection
  // stored or found it lately), or not known to be.
  struct Slot {
    std::size_t first;  // into order_: the payload's earliest reception in the batch
    KnownBeacon known;
    bool isNew;
  };
  std::vector<Slot> slots;
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const Beacon& beacon = beacons[order_[k]];
    if (k > 0 && beacons[order_[k - 1]].payload == beacon.payload) continue;
    const KnownBeacon* known = Remembered(beacon.payload);
    slots.push_back({k, known != nullptr ? *known : KnownBeacon{}, known == nullptr});
  }

  // The failure's SQLSTATE, from the result that failed.
  std::string lastState;
  const auto why = [&lastState](const PGresult* result) {
    const char* code = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    lastState = code != nullptr ? code : "";
    return std::string(PQresultErrorMessage(result));
  };
  const auto fail = [this, state, &lastState](std::string_view detail) {
    if (state != nullptr) *state = lastState;
    std::string text = Failure("cannot store in the archive", detail);
    PQclear(PQexecParams(connection_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0));
    stations_.clear();  // ids added in the transaction are gone with it
    return text;
  };
  const auto run = [this, &why](const char* sql, std::int64_t* rows = nullptr) {
    const Result result(PQexecParams(connection_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (rows != nullptr) *rows = std::strtoll(PQcmdTuples(result.result), nullptr, 10);
    return result.Status() == PGRES_COMMAND_OK ? std::string() : why(result.result);
  };
  {
    const Result begin(PQexecParams(connection_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (begin.Status() != PGRES_COMMAND_OK) return Failure("cannot store in the archive", PQerrorMessage(connection_));
  }
  if (std::string error = run(kLockBeacons); !error.empty()) return fail(error);
  std::vector<std::int32_t> stationIds;
  if (std::string error = StationIds(beacons, order_, stationIds); !error.empty()) return fail(error);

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
    if (held.Status() != PGRES_TUPLES_OK) return fail(why(held.result));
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
  std::int64_t firstId = 0;
  if (fresh > 0) {
    const std::string count = std::to_string(fresh);
    const char* values[] = {count.c_str()};
    const Result ids(PQexecParams(connection_, kTakeIds, 1, nullptr, values, nullptr, nullptr, 0));
    if (ids.Status() != PGRES_TUPLES_OK || PQntuples(ids.result) != 1) return fail(why(ids.result));
    firstId = std::strtoll(PQgetvalue(ids.result, 0, 0), nullptr, 10) - fresh + 1;
  }

  // New beacons straight in, streamed to the server in pieces while the rest are made;
  // the receptions of new beacons straight in too, those of known beacons staged, to be
  // added where missing; known beacons heard earlier get the earlier time.
  std::string earlierIds = "{", earlierTimes = "{";
  std::int64_t nextId = firstId;
  for (Slot& slot : slots) {
    const Beacon& first = beacons[order_[slot.first]];
    const std::int64_t firstMicros = ServerMicros(*first.reception.utcMillis);
    if (slot.isNew) {
      slot.known = {nextId++, firstMicros};
    } else if (firstMicros < slot.known.firstMicros) {
      if (earlierIds.size() > 1) earlierIds += ',', earlierTimes += ',';
      earlierIds += std::to_string(slot.known.id);
      earlierTimes += std::to_string(*first.reception.utcMillis);
      slot.known.firstMicros = firstMicros;
    }
  }
  std::string& newReceptions = receptionData_;
  std::string& staged = stagedData_;
  newReceptions.assign(kHeader);
  staged.assign(kHeader);
  bool anyStaged = false;
  std::int64_t newRows = 0;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    const Slot& slot = slots[s];
    const std::size_t end = s + 1 < slots.size() ? slots[s + 1].first : order_.size();
    for (std::size_t k = slot.first; k < end; ++k) {
      AppendReceptionRow(slot.isNew ? newReceptions : staged, slot.known.id, stationIds[order_[k]], beacons[order_[k]]);
      if (slot.isNew) ++newRows;
    }
    anyStaged = anyStaged || !slot.isNew;
  }
  if (fresh > 0) {
    if (std::string error = CopyBeacons(beacons, slots.size(), [&](std::size_t s) -> const Beacon* {
          return slots[s].isNew ? &beacons[order_[slots[s].first]] : nullptr;
        }, firstId, &lastState);
        !error.empty()) {
      if (lastState != "23505" || !guessNew_) return fail(error);
      PQclear(PQexecParams(connection_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0));
      stations_.clear();
      guessNew_ = false;
      return Store(beacons, counts, state);
    }
    if (std::string error = CopyIn("COPY receptions (beacon_id, station_id, received_at, source) FROM STDIN (FORMAT binary)",
                                   newReceptions, &lastState);
        !error.empty()) {
      return fail(error);
    }
    if (std::string error = Announce(firstId, fresh); !error.empty()) return fail(error);
  }
  if (earlierIds.size() > 1) {
    earlierIds += '}';
    earlierTimes += '}';
    const char* values[] = {earlierIds.c_str(), earlierTimes.c_str()};
    const Result update(PQexecParams(connection_, kEarlierTimes, 2, nullptr, values, nullptr, nullptr, 0));
    if (update.Status() != PGRES_COMMAND_OK) return fail(why(update.result));
  }
  std::int64_t stagedAdded = 0;
  if (anyStaged) {
    if (std::string error = CopyIn("COPY staged_receptions FROM STDIN (FORMAT binary)", staged, &lastState); !error.empty()) {
      return fail(error);
    }
    if (std::string error = run(kAddStaged, &stagedAdded); !error.empty()) return fail(error);
  }
  const Result commit(PQexecParams(connection_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (commit.Status() != PGRES_COMMAND_OK) return fail(why(commit.result));
  for (const Slot& slot : slots) Remember(beacons[order_[slot.first]].payload, slot.known);
  tally.receptions = static_cast<std::int64_t>(beacons.size()) - tally.refused;
  tally.newBeacons = fresh;
  tally.newReceptions = newRows + stagedAdded;
  if (counts != nullptr) *counts = tally;
  return {};
}

// The new beacons' rows, made and sent a piece at a time: the server takes in one piece
// while the next is decoded.
std::string Archive::CopyBeacons(std::span<const Beacon>, std::size_t slots,
                                 const std::function<const Beacon*(std::size_t)>& slotBeacon, std::int64_t firstId,
                                 std::string* state) {
  {
    const Result copy(PQexecParams(connection_,
                                   "COPY beacons (id, payload, first_received_at, satellite, callsign, obc_time,"
                                   " channel_values) FROM STDIN (FORMAT binary)",
                                   0, nullptr, nullptr, nullptr, nullptr, 0));
    if (copy.Status() != PGRES_COPY_IN) return PQresultErrorMessage(copy.result);
  }
  std::string& piece = copyData_;
  piece.assign(kHeader);
  TelemetryRecord record;
  std::int64_t id = firstId;
  bool sent = true;
  for (std::size_t s = 0; s < slots && sent; ++s) {
    const Beacon* beacon = slotBeacon(s);
    if (beacon == nullptr) continue;
    AppendBeaconRow(piece, id++, *beacon, record);
    if (piece.size() >= kCopyPiece) {
      sent = PQputCopyData(connection_, piece.data(), static_cast<int>(piece.size())) == 1;
      piece.clear();
    }
  }
  piece.append("\xff\xff", 2);
  if (!sent || PQputCopyData(connection_, piece.data(), static_cast<int>(piece.size())) != 1 ||
      PQputCopyEnd(connection_, nullptr) != 1) {
    const std::string error = PQerrorMessage(connection_);
    while (PGresult* r = PQgetResult(connection_)) PQclear(r);
    return error;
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

}  // namespace bt
