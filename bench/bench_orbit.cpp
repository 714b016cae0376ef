// Propagations per second of the SGP4/SDP4 model on one core, beside satellite.js (the
// usual JavaScript implementation, run by node in the same run on the same element sets
// and times). The limit: at least twice satellite.js's rate.
//
// satellite.js is installed with npm into the build folder (BT_SATELLITE_JS_DIR) when it
// is not there yet; node_modules never enters the repository.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/orbit/elements.h"
#include "core/orbit/sgp4.h"

namespace {

namespace fs = std::filesystem;

// Near-Earth and deep-space sets beside the sample ones: an eccentric near-Earth orbit,
// one with strong drag, a half-day (Molniya) and a one-day (geosynchronous) resonant
// orbit and a long-period eccentric one.
constexpr const char* kExtraSets =
    "1 00005U 58002B   00179.78495062  .00000023  00000-0  28098-4 0  4753\n"
    "2 00005  34.2682 348.7242 1859667 331.7664  19.3264 10.82419157413667\n"
    "1 06251U 62025E   06176.82412014  .00008885  00000-0  12808-3 0  3985\n"
    "2 06251  58.0579  54.0425 0030035 139.1568 221.1854 15.56387291  6774\n"
    "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813\n"
    "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656\n"
    "1 14128U 83058A   06176.02844893 -.00000158  00000-0  10000-3 0  9627\n"
    "2 14128  11.4384  35.2134 0011562  26.4582 333.5652  0.98870114 46093\n"
    "1 04632U 70093B   04031.91070959 -.00000084  00000-0  10000-3 0  9955\n"
    "2 04632  11.4628 273.1101 1450506 207.6000 143.9350  1.20231981 44145\n";

constexpr double kFrom = 0.0;
constexpr double kTo = 1440.0;
constexpr double kStep = 1.0;

struct Rate {
  double propagations = 0.0;
  double seconds = 0.0;
  double xsum = 0.0;
  double PerSecond() const { return seconds > 0.0 ? propagations / seconds : 0.0; }
};

double RunOnce(const std::vector<bt::orbit::Sgp4Model>& models, const std::vector<double>& times) {
  double xsum = 0.0;
  for (const bt::orbit::Sgp4Model& model : models) {
    for (const double t : times) {
      const bt::orbit::StateVector state = model.PropagateFast(t);
      if (state.error == bt::orbit::Sgp4Error::None) xsum += state.position[0];
    }
  }
  return xsum;
}

// Models are made once, outside the timing, as satellite.js's satrecs are.
Rate Measure(const std::vector<bt::orbit::Sgp4Model>& models, const std::vector<double>& times) {
  Rate rate;
  int repeats = 1;
  for (;;) {
    const double start = bt::bench::ThreadCpuSeconds();
    for (int r = 0; r < repeats; ++r) rate.xsum = RunOnce(models, times);
    if (bt::bench::ThreadCpuSeconds() - start >= 0.2) break;
    repeats *= 2;
  }
  std::array<double, 5> spans{};
  for (double& span : spans) {
    const double start = bt::bench::ThreadCpuSeconds();
    for (int r = 0; r < repeats; ++r) rate.xsum = RunOnce(models, times);
    span = (bt::bench::ThreadCpuSeconds() - start) / repeats;
  }
  // The fastest of five: other programs on the machine only ever add time.
  rate.seconds = *std::min_element(spans.begin(), spans.end());
  rate.propagations = static_cast<double>(models.size() * times.size());
  return rate;
}

bool EnsureSatelliteJs(const fs::path& folder) {
  if (fs::exists(folder / "node_modules" / "satellite.js" / "package.json")) return true;
  fs::create_directories(folder);
  const std::string command = "npm install --no-save --no-audit --no-fund --silent --prefix '" + folder.string() +
                              "' satellite.js@7 >&2";
  std::fprintf(stderr, "installing satellite.js: %s\n", command.c_str());
  return std::system(command.c_str()) == 0;
}

std::map<std::string, Rate> RunSatelliteJs(const fs::path& folder, const fs::path& tleFile) {
  std::map<std::string, Rate> rates;
  const fs::path script = folder / "bench_orbit.mjs";
  fs::copy_file(BT_BENCH_ORBIT_SCRIPT, script, fs::copy_options::overwrite_existing);
  char range[96];
  std::snprintf(range, sizeof range, "%g %g %g", kFrom, kTo, kStep);
  const std::string command = "node '" + script.string() + "' '" + tleFile.string() + "' " + range;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char name[64];
    Rate rate;
    if (std::sscanf(line, "group %63s propagations %lf seconds %lf xsum %lf", name, &rate.propagations, &rate.seconds,
                    &rate.xsum) == 4) {
      rates[name] = rate;
    }
  }
  ::pclose(pipe);
  return rates;
}

}  // namespace

int main() {
  std::ifstream in(std::string(BT_SAMPLES_DIR) + "/orbital_elements.tle", std::ios::binary);
  const std::string sampleText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bt::orbit::ElementFile samples = bt::orbit::ParseElementSets(sampleText);
  const bt::orbit::ElementFile extra = bt::orbit::ParseElementSets(kExtraSets);
  if (samples.sets.empty() || !samples.notes.empty() || !extra.notes.empty()) {
    std::fprintf(stderr, "the element sets do not read\n");
    return 1;
  }
  std::vector<bt::orbit::ElementSet> sets = samples.sets;
  sets.insert(sets.end(), extra.sets.begin(), extra.sets.end());
  // The same sets for node, in a temporary folder.
  const bt::bench::TempFolder temp;
  const fs::path tleFile = temp.path / "sets.tle";
  bt::bench::WriteFile(tleFile, sampleText + kExtraSets);

  std::vector<double> times;
  for (int k = 0; kFrom + k * kStep <= kTo + 1e-9; ++k) times.push_back(kFrom + k * kStep);
  std::map<std::string, std::vector<bt::orbit::Sgp4Model>> groups;
  for (const bt::orbit::ElementSet& set : sets) {
    bt::orbit::Sgp4Model model(set);
    groups["all"].push_back(model);
    groups[model.DeepSpace() ? "deep-space" : "near-Earth"].push_back(model);
  }

  const fs::path jsFolder = BT_SATELLITE_JS_DIR;
  std::map<std::string, Rate> js;
  if (EnsureSatelliteJs(jsFolder)) js = RunSatelliteJs(jsFolder, tleFile);
  bool ok = true;
  for (const char* name : {"all", "near-Earth", "deep-space"}) {
    const Rate ours = Measure(groups[name], times);
    const auto other = js.find(name);
    const std::string figure = std::string("SGP4/SDP4 propagations per second, one core, ") + name + " sets (" +
                               std::to_string(groups[name].size()) + " x " + std::to_string(times.size()) + " times)";
    if (other == js.end() || other->second.PerSecond() <= 0.0) {
      std::fprintf(stderr, "satellite.js gave no figure for the %s sets\n", name);
      bt::bench::PrintRow(figure, bt::bench::Fixed(ours.PerSecond() / 1e6, 2) + " M/s", "satellite.js: none",
                          ">= 2x satellite.js", 0.0, false);
      ok = false;
      continue;
    }
    // Both must have done the same work: their positions agree far below a metre.
    const double xdiff = std::abs(ours.xsum - other->second.xsum) / other->second.propagations;
    std::printf("%s: ours %.0f/s, satellite.js %.0f/s, mean x difference %.3g km\n", name, ours.PerSecond(),
                other->second.PerSecond(), xdiff);
    const double ratio = ours.PerSecond() / other->second.PerSecond();
    const bool good = ratio >= 2.0 && xdiff < 1e-3;
    ok = ok && good;
    bt::bench::PrintRow(figure, bt::bench::Fixed(ours.PerSecond() / 1e6, 2) + " M/s",
                        "satellite.js " + bt::bench::Fixed(other->second.PerSecond() / 1e6, 2) + " M/s",
                        ">= 2x satellite.js", ratio, good);
  }
  return ok ? 0 : 1;
}
