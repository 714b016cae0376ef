// Passes over the station and the satellite's shadow intervals, found from one track by
// coarse sampling and then root finding: elevation maxima by golden-section search, the
// crossings of the minimum elevation and of the shadow edges by bracketing (to 1 ms).
#pragma once

#include <vector>

#include "core/orbit/geometry.h"
#include "core/orbit/track.h"

namespace bt::orbit {

struct PredictedPass {
  double aosMillis = 0.0;  // UTC milliseconds: rising above the station's minimum elevation
  double maxMillis = 0.0;  // the highest point
  double losMillis = 0.0;  // setting below it again
  double maxElevationDeg = 0.0;
  Illumination illuminationAtMax = Illumination::Sunlit;
};

// Every pass that is above the minimum elevation at some time between from and to, in time
// order; a pass under way at from keeps its real AOS, one that ends after to its real LOS.
std::vector<PredictedPass> PredictPasses(const SatelliteTrack& track, const StationFrame& station, double fromMillis, double toMillis);

// A time the satellite is out of full sunlight: from entering the penumbra to leaving it;
// inside, the umbra's part (empty for a grazing penumbra). Intervals under way at from or to
// are cut there.
struct ShadowInterval {
  double beginMillis = 0.0;
  double endMillis = 0.0;
  double umbraBeginMillis = 0.0;
  double umbraEndMillis = 0.0;
  bool hasUmbra = false;
};
std::vector<ShadowInterval> ShadowIntervals(const SatelliteTrack& track, double fromMillis, double toMillis);

// The state's illumination at a time (propagation, Sun, model in one call).
Illumination IlluminationAt(const SatelliteTrack& track, double utcMillis);

}  // namespace bt::orbit
