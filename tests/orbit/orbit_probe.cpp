// The orbit geometry as a command for the oracle comparisons (compare_skyfield.py): reads
// one element file and prints what the program computes, as CSV on standard output.
//
//   orbit_probe passes TLE NORAD LAT LON ALT_M MIN_EL FROM_MS TO_MS
//       aos_ms,max_ms,max_el_deg,los_ms per pass
//   orbit_probe look TLE NORAD LAT LON ALT_M   (times in ms on standard input, one a line)
//       time_ms,az_deg,el_deg,range_km,lat_deg,lon_deg,alt_km
//   orbit_probe shadow TLE NORAD FROM_MS TO_MS
//       begin_ms,end_ms,umbra_begin_ms,umbra_end_ms (umbra empty when none)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/orbit/context.h"
#include "core/orbit/elements.h"
#include "core/orbit/prediction.h"
#include "core/orbit/sky.h"

namespace {

using namespace bt::orbit;

SatelliteTrack Load(const char* path, int norad) {
  ElementFile file;
  std::string error;
  if (!ReadElementFile(path, file, error)) {
    std::cerr << error << "\n";
    std::exit(2);
  }
  std::vector<ElementSet> own;
  for (const ElementSet& set : file.sets) {
    if (set.norad == norad) own.push_back(set);
  }
  return TrackOfSets(own);
}

Station StationArgs(char** argv) { return Station{{std::atof(argv[0]), std::atof(argv[1]), std::atof(argv[2]) / 1000.0}, 0.0}; }

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "passes" && argc == 10) {
    Station station = StationArgs(argv + 4);
    station.minElevationDeg = std::atof(argv[7]);
    const SatelliteTrack track = Load(argv[2], std::atoi(argv[3]));
    for (const PredictedPass& p : PredictPasses(track, MakeStationFrame(station), std::atof(argv[8]), std::atof(argv[9]))) {
      std::printf("%.1f,%.1f,%.6f,%.1f\n", p.aosMillis, p.maxMillis, p.maxElevationDeg, p.losMillis);
    }
    return 0;
  }
  if (command == "look" && argc == 7) {
    SatelliteOrbit satellite;
    satellite.track = Load(argv[2], std::atoi(argv[3]));
    const StationFrame frame = MakeStationFrame(StationArgs(argv + 4));
    double t = 0.0;
    while (std::cin >> t) {
      const auto c = ContextAt(satellite, frame, t);
      if (!c) continue;
      std::printf("%.1f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f\n", t, c->look.azimuthDeg, c->look.elevationDeg, c->look.rangeKm,
                  c->subSatellite.latitudeDeg, c->subSatellite.longitudeDeg, c->subSatellite.altitudeKm);
    }
    return 0;
  }
  if (command == "shadow" && argc == 6) {
    const SatelliteTrack track = Load(argv[2], std::atoi(argv[3]));
    for (const ShadowInterval& s : ShadowIntervals(track, std::atof(argv[4]), std::atof(argv[5]))) {
      if (s.hasUmbra) {
        std::printf("%.1f,%.1f,%.1f,%.1f\n", s.beginMillis, s.endMillis, s.umbraBeginMillis, s.umbraEndMillis);
      } else {
        std::printf("%.1f,%.1f,,\n", s.beginMillis, s.endMillis);
      }
    }
    return 0;
  }
  std::cerr << "usage: orbit_probe passes|look|shadow ...\n";
  return 2;
}
