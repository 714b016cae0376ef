// The connection: opening, upgrading, messages, reconnecting.
#include "archive/archive.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/archive_internal.h"
#include "archive/schema.h"

namespace bt {

namespace {

// Seconds to wait for the server's answer when connecting, unless the user says otherwise.
constexpr const char* kArchiveConnectTimeout = "10";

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

}  // namespace

std::string_view ArchiveSourceName(BeaconSource source) {
  switch (source) {
    case BeaconSource::KissLog: return "kiss";
    case BeaconSource::TextLog: return "text";
    case BeaconSource::Download: return "download";
    case BeaconSource::Live: return "live";
    case BeaconSource::Archive: return {};
  }
  return {};
}

bool IsStorableStation(std::string_view station) {
  if (station.empty() || station.size() > 64) return false;
  for (std::size_t i = 0; i < station.size();) {
    const auto c = static_cast<std::uint8_t>(station[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // UTF-8: a lead byte and its continuation bytes, shortest form, no surrogates.
    const std::size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0 || i + n > station.size()) return false;
    std::uint32_t code = c & (0x7fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto next = static_cast<std::uint8_t>(station[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = code << 6 | (next & 0x3fu);
    }
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10ffff)) || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    if (code >= 0x80 && code < 0xa0) return false;  // C1 controls
    i += n;
  }
  return true;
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

std::unique_ptr<Archive> Archive::Open(const std::string& conninfo, std::string& error, int schemaVersion,
                                       std::chrono::milliseconds statementLimit, std::chrono::seconds connectLimit) {
  // A connection text libpq cannot read is told without quoting it: libpq's reason quotes
  // the part it could not read, which may be the password.
  char* parseError = nullptr;
  if (PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parseError)) {
    PQconninfoFree(parsed);
  } else {
    PQfreemem(parseError);
    error = "cannot connect to the archive: its address cannot be read as a PostgreSQL URL or connection text";
    return nullptr;
  }
  // libpq waits for a host that does not answer as long as the system lets a connection
  // try, minutes; a limit of our own applies unless the user set one (in the connection
  // text or PGCONNECT_TIMEOUT). The connection text comes after it, so its own wins.
  const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
  const std::string limit = connectLimit.count() > 0 ? std::to_string(connectLimit.count()) : kArchiveConnectTimeout;
  const char* const values[] = {limit.c_str(), conninfo.c_str(), nullptr};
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
  archive->statementLimit_ = statementLimit;
  error = archive->Upgrade(schemaVersion);
  if (error.empty()) error = archive->Prepare();
  if (!error.empty()) return nullptr;
  return archive;
}

// What each session needs: the statement limit and the staging table.
std::string Archive::Prepare() {
  if (statementLimit_.count() > 0) {
    const std::string set = "SET statement_timeout = " + std::to_string(statementLimit_.count());
    if (std::string error = Exec(set.c_str()); !error.empty()) return error;
  }
  return Exec(archive_schema::kStaging);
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
  const archive_internal::Result result(PQexecParams(connection_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (result.Status() != PGRES_COMMAND_OK && result.Status() != PGRES_TUPLES_OK) {
    return Failure("archive", PQresultErrorMessage(result.result));
  }
  return {};
}

int Archive::SchemaVersion() {
  const archive_internal::Result result(PQexecParams(connection_, "SELECT max(version) FROM schema_version", 0, nullptr,
                                                     nullptr, nullptr, nullptr, 0));
  if (result.Status() != PGRES_TUPLES_OK || PQntuples(result.result) != 1) return -1;
  return PQgetisnull(result.result, 0, 0) ? 0 : std::atoi(PQgetvalue(result.result, 0, 0));
}

int Archive::Socket() const { return PQsocket(connection_); }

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
    for (const char* statement : archive_schema::kSteps[version].statements) {
      if (!(error = Exec(statement)).empty()) break;
    }
    if (!error.empty()) break;
    const std::string next = std::to_string(version + 1);
    const char* values[] = {next.c_str()};
    const archive_internal::Result done(PQexecParams(
        connection_, "INSERT INTO schema_version (version) VALUES ($1::integer)", 1, nullptr, values, nullptr, nullptr, 0));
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
    const archive_internal::Result copy(PQexecParams(connection_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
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

std::string Archive::CountReceptions(std::string_view station, std::int64_t& count) {
  const std::string name(station);
  const char* values[] = {name.c_str()};
  const archive_internal::Result result(
      PQexecParams(connection_,
                   "SELECT count(*) FROM receptions r JOIN stations s ON s.id = r.station_id WHERE s.name = $1", 1,
                   nullptr, values, nullptr, nullptr, 0));
  if (result.Status() != PGRES_TUPLES_OK || PQntuples(result.result) != 1) {
    return Failure("cannot read the archive", PQresultErrorMessage(result.result));
  }
  count = std::strtoll(PQgetvalue(result.result, 0, 0), nullptr, 10);
  return {};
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
      stations_.clear();
      error = Prepare();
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

}  // namespace bt
