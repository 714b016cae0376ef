// Propagates every case of the model's published verification set at every time its
// reference output lists, and prints one row per case: the worst position and velocity
// differences, and where the reference and this model stop with an error. Exits 1 when
// a case is off by more than 1 cm or 1e-8 km/s, or fails at another time, or when the
// model's fast path strays from its reference path.
//
//   orbit_verification SGP4-VER.TLE tcppver.out
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/orbit/elements.h"
#include "core/orbit/sgp4.h"

namespace {

struct Row {
  double minutes = 0.0;
  double values[6] = {};
};

struct Case {
  int norad = 0;
  std::vector<Row> rows;
};

constexpr double kPositionLimitKm = 1.0e-5;  // 1 cm
constexpr double kVelocityLimitKmS = 1.0e-8;
// The fast path's own sine and cosine may differ from the library's in the last bit, which
// 1.8 million minutes from epoch (the longest case) grows to some 1e-8 km.
constexpr double kFastPositionLimitKm = 1.0e-7;
constexpr double kFastVelocityLimitKmS = 1.0e-10;

std::vector<Case> ReadReference(const char* path) {
  std::ifstream in(path);
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("xx") != std::string::npos) {
      cases.push_back({std::atoi(line.c_str()), {}});
      continue;
    }
    if (cases.empty()) continue;
    std::istringstream fields(line);
    Row row;
    if (!(fields >> row.minutes)) continue;
    for (double& value : row.values) fields >> value;
    if (fields.fail()) continue;
    cases.back().rows.push_back(row);
  }
  return cases;
}

// The reference program's schedule: epoch first, then start, start + step, ... and the
// stop time itself, the start not repeated when it is the epoch.
std::vector<double> Schedule(double start, double stop, double step) {
  std::vector<double> times{0.0};
  double t = start;
  if (std::fabs(t) < 1e-8) t += step;
  for (; t < stop - 1e-8; t += step) times.push_back(t);
  times.push_back(stop);
  return times;
}

bool SameRow(const Row& a, const Row& b) {
  return std::equal(std::begin(a.values), std::end(a.values), std::begin(b.values));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orbit_verification SGP4-VER.TLE tcppver.out\n");
    return 2;
  }
  std::ifstream tleIn(argv[1]);
  std::stringstream tleText;
  tleText << tleIn.rdbuf();
  // The cases that exercise the error paths were edited without new checksums.
  const bt::orbit::ElementFile file = bt::orbit::ParseElementSets(tleText.str(), {.checkChecksums = false});
  // Each line 2 carries the case's start, stop and step (minutes) past column 69.
  std::vector<std::vector<double>> schedules;
  {
    std::istringstream lines(tleText.str());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("2 ", 0) != 0 || line.size() <= 69) continue;
      std::istringstream rest(line.substr(69));
      double start = 0, stop = 0, step = 0;
      rest >> start >> stop >> step;
      schedules.push_back(Schedule(start, stop, step));
    }
  }
  const std::vector<Case> cases = ReadReference(argv[2]);
  if (cases.empty() || cases.size() != file.sets.size() || schedules.size() != file.sets.size()) {
    std::fprintf(stderr, "the element sets (%zu, %zu schedules) and the reference cases (%zu) do not pair up\n",
                 file.sets.size(), schedules.size(), cases.size());
    return 1;
  }

  bool allGood = true;
  double worstPosition = 0.0;
  double worstVelocity = 0.0;
  double fastPosition = 0.0;
  double fastVelocity = 0.0;
  std::size_t compared = 0;
  std::printf("%-6s %-5s %6s %14s %16s %12s %12s  %s\n", "norad", "model", "times", "max dr (km)", "max dv (km/s)",
              "ref fails at", "fails at", "result");
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& reference = cases[k];
    const bt::orbit::ElementSet& set = file.sets[k];
    const bt::orbit::Sgp4Model model(set);
    std::vector<Row> rows = reference.rows;
    const std::vector<double>& schedule = schedules[k];
    // The reference program prints the epoch's row even when the model fails there, with
    // the vectors the previous case left: such a row means a failure at epoch.
    if (k > 0 && !rows.empty() && !cases[k - 1].rows.empty() && SameRow(rows.front(), cases[k - 1].rows.back())) {
      rows.clear();
    }
    bool good = set.norad == reference.norad;
    // The listed times must be the schedule's first ones; the next one is where the
    // reference stopped with an error.
    std::string expectedFailure = "-";
    double expectedFailureTime = NAN;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i >= schedule.size() || std::fabs(rows[i].minutes - schedule[i]) > 1e-6) good = false;
    }
    if (rows.size() < schedule.size()) {
      expectedFailureTime = schedule[rows.size()];
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", expectedFailureTime);
      expectedFailure = text;
    }
    double dr = 0.0;
    double dv = 0.0;
    for (const Row& row : rows) {
      const bt::orbit::StateVector state = model.Propagate(row.minutes);
      if (state.error != bt::orbit::Sgp4Error::None) good = false;
      double r2 = 0.0;
      double v2 = 0.0;
      for (int axis = 0; axis < 3; ++axis) {
        r2 += std::pow(state.position[static_cast<std::size_t>(axis)] - row.values[axis], 2);
        v2 += std::pow(state.velocity[static_cast<std::size_t>(axis)] - row.values[axis + 3], 2);
      }
      dr = std::max(dr, std::sqrt(r2));
      dv = std::max(dv, std::sqrt(v2));
      ++compared;
      // The fast path against the reference path.
      const bt::orbit::StateVector fast = model.PropagateFast(row.minutes);
      double fr2 = 0.0;
      double fv2 = 0.0;
      for (std::size_t axis = 0; axis < 3; ++axis) {
        fr2 += std::pow(fast.position[axis] - state.position[axis], 2);
        fv2 += std::pow(fast.velocity[axis] - state.velocity[axis], 2);
      }
      if (fast.error != state.error) good = false;
      fastPosition = std::max(fastPosition, std::sqrt(fr2));
      fastVelocity = std::max(fastVelocity, std::sqrt(fv2));
    }
    std::string failure = "-";
    if (!std::isnan(expectedFailureTime)) {
      const bt::orbit::StateVector state = model.Propagate(expectedFailureTime);
      if (model.PropagateFast(expectedFailureTime).error != state.error) good = false;
      if (state.error == bt::orbit::Sgp4Error::None) {
        good = false;
      } else {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f (%d)", expectedFailureTime, static_cast<int>(state.error));
        failure = text;
      }
    }
    if (dr > kPositionLimitKm || dv > kVelocityLimitKmS) good = false;
    worstPosition = std::max(worstPosition, dr);
    worstVelocity = std::max(worstVelocity, dv);
    allGood = allGood && good;
    std::printf("%-6d %-5s %6zu %14.3e %16.3e %12s %12s  %s\n", set.norad, model.DeepSpace() ? "SDP4" : "SGP4",
                rows.size(), dr, dv, expectedFailure.c_str(), failure.c_str(), good ? "ok" : "FAILED");
  }
  std::printf("%zu cases, %zu times: worst position difference %.3e km (limit %.0e), worst velocity difference %.3e km/s (limit %.0e)\n",
              cases.size(), compared, worstPosition, kPositionLimitKm, worstVelocity, kVelocityLimitKmS);
  std::printf("fast path against the reference path at the same times: worst %.3e km (limit %.0e), %.3e km/s (limit %.0e)\n",
              fastPosition, kFastPositionLimitKm, fastVelocity, kFastVelocityLimitKmS);
  if (fastPosition > kFastPositionLimitKm || fastVelocity > kFastVelocityLimitKmS) allGood = false;
  return allGood ? 0 : 1;
}
