// Following the archive: announcements of new beacons, and the beacons they name.
#include <libpq-fe.h>
#include <poll.h>

#include <cstdlib>
#include <string>

#include "archive/archive.h"
#include "archive/archive_internal.h"

namespace bt {

std::string Archive::LoadBeacons(std::span<const std::int64_t> ids, BeaconSink& sink) {
  if (ids.empty()) return {};
  std::string list = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ',';
    list += std::to_string(ids[i]);
  }
  list += '}';
  const char* values[] = {list.c_str()};
  return LoadRows(
      "SELECT b.first_received_at, b.payload,"
      "  (SELECT s.name FROM receptions r JOIN stations s ON s.id = r.station_id"
      "   WHERE r.beacon_id = b.id ORDER BY r.received_at, s.name LIMIT 1)"
      " FROM beacons b WHERE b.id = ANY ($1::bigint[]) ORDER BY b.first_received_at, b.id",
      1, values, sink);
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

// An announcement is a list of ids and ranges of ids: "7", "7-5006", "7,8,9" (the form of
// archives written before the ranges).
void ReadAnnouncement(const char* text, std::vector<ArchiveNotice>& notices) {
  // A range never names more ids than one batch holds; a bound keeps a forged one small.
  constexpr long long kMostIds = 1'000'000;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    const long long first = std::strtoll(at, &end, 10);
    if (end == at) return;
    long long last = first;
    if (*end == '-') {
      const char* from = end + 1;
      last = std::strtoll(from, &end, 10);
      if (end == from || last < first || last - first >= kMostIds) return;
    }
    for (long long id = first; id <= last; ++id) notices.push_back({id});
    if (*end != ',') return;
    at = end + 1;
  }
}

std::string Archive::WaitForNotices(std::chrono::milliseconds wait, std::vector<ArchiveNotice>& notices) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (PQconsumeInput(connection_) != 1) return Failure("lost the connection to the archive", PQerrorMessage(connection_));
    bool got = false;
    while (PGnotify* notify = PQnotifies(connection_)) {
      ReadAnnouncement(notify->extra, notices);
      PQfreemem(notify);
      got = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (got || left.count() <= 0) return {};
    pollfd wait_for{PQsocket(connection_), POLLIN, 0};
    ::poll(&wait_for, 1, static_cast<int>(left.count()));
  }
}

}  // namespace bt
