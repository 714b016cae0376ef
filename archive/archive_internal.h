// What the archive's parts share and nothing else needs.
#pragma once

#include <libpq-fe.h>

namespace bt::archive_internal {

struct Result {
  PGresult* result;
  explicit Result(PGresult* r) : result(r) {}
  ~Result() { PQclear(result); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ExecStatusType Status() const { return PQresultStatus(result); }
};

}  // namespace bt::archive_internal
