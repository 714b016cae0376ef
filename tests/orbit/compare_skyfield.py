#!/usr/bin/python3
"""The orbit geometry against independent computations, as tables of cases.

Passes (AOS, LOS within 1 s, maximum elevation within 0.05 deg) and look angles (within
0.05 deg at 1,000 times) against Debian's python3-skyfield with its built-in timescale;
shadow entry and exit (within 10 s) against python3-astropy's Sun with the same conical
model. Every satellite of the element file, seen from three stations, over 7 days around
each satellite's first set. Usage: compare_skyfield.py ORBIT_PROBE TLE_FILE
"""
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

import numpy as np
from skyfield.api import EarthSatellite, load, wgs84

STATIONS = [  # name, latitude, longitude, altitude (m)
    ("mid-latitude north", 48.75, 9.10, 250.0),
    ("southern", -34.92, 138.60, 50.0),
    ("polar", 78.23, 15.40, 500.0),
]
DAYS = 7.0
LOOK_TIMES = 1000
PASS_SECONDS = 1.0
MAX_ELEVATION_DEG = 0.05
LOOK_DEG = 0.05
SHADOW_SECONDS = 10.0
RANGE_KM = 0.5
EARTH_RADIUS_KM = 6378.137
SUN_RADIUS_KM = 696000.0

failures = []
rows = []


def check(case, value, limit):
    ok = value <= limit
    rows.append((case, value, limit, "ok" if ok else "FAILED"))
    if not ok:
        failures.append(case)


def first_sets(path):
    """The first set of each satellite: name line (or None), line 1, line 2."""
    lines = [l.rstrip("\r\n") for l in open(path, encoding="latin-1")]
    sets = {}
    for i, line in enumerate(lines):
        if line.startswith("1 ") and i + 1 < len(lines) and lines[i + 1].startswith("2 "):
            norad = int(line[2:7])
            if norad not in sets:
                sets[norad] = (line, lines[i + 1])
    return sets


def probe(args, stdin=None):
    out = subprocess.run(args, input=stdin, capture_output=True, text=True, check=True).stdout
    return [list(map(lambda f: float(f) if f else None, l.split(","))) for l in out.splitlines() if l]


def ms(t):
    return (t.utc_datetime().timestamp()) * 1000.0


def refine_crossing(sat, station, t):
    """find_events places a rising or setting only roughly (seconds off on a slow rise); the
    crossing is found with skyfield's own altitude: the nearest time within two minutes on
    the other side of the horizon, then bisection to a millisecond."""
    ts = t.ts
    second = 1.0 / 86400.0
    altitude = lambda jd: (sat - station).at(ts.tt_jd(jd)).altaz()[0].degrees
    here = altitude(t.tt)
    other = None
    for k in range(1, 61):
        for jd in (t.tt - 2 * k * second, t.tt + 2 * k * second):
            if (altitude(jd) < 0.0) != (here < 0.0):
                other = jd
                break
        if other is not None:
            break
    if other is None:
        return ms(t)
    a, b = sorted((t.tt, other))
    fa = altitude(a)
    while (b - a) / second > 0.001:
        m = 0.5 * (a + b)
        fm = altitude(m)
        if (fm < 0.0) == (fa < 0.0):
            a, fa = m, fm
        else:
            b = m
    return ms(ts.tt_jd(0.5 * (a + b)))


def skyfield_passes(sat, station, t0, t1):
    times, events = sat.find_events(station, t0, t1, altitude_degrees=0.0)
    passes, current = [], None
    for t, e in zip(times, events):
        if e == 0:
            current = {"aos": refine_crossing(sat, station, t), "max": None, "el": -90.0}
        elif e == 1 and current is not None:
            el = (sat - station).at(t).altaz()[0].degrees
            if el > current["el"]:
                current["max"], current["el"] = ms(t), el
        elif e == 2 and current is not None:
            current["los"] = refine_crossing(sat, station, t)
            if current["max"] is not None:
                passes.append(current)
            current = None
    return passes


def compare_passes(probe_path, tle_path, norad, sat, ts, t0, t1):
    for name, lat, lon, alt in STATIONS:
        station = wgs84.latlon(lat, lon, elevation_m=alt)
        theirs = skyfield_passes(sat, station, t0, t1)
        ours = probe([probe_path, "passes", tle_path, str(norad), str(lat), str(lon), str(alt), "0", str(ms(t0)), str(ms(t1))])
        worst_time, worst_el, unmatched = 0.0, 0.0, 0
        for p in theirs:
            match = [o for o in ours if abs(o[1] - p["max"]) < 600000.0]
            if not match:
                unmatched += 1
                continue
            o = match[0]
            worst_time = max(worst_time, abs(o[0] - p["aos"]) / 1000.0, abs(o[3] - p["los"]) / 1000.0)
            worst_el = max(worst_el, abs(o[2] - p["el"]))
        # Every pass of ours inside the span (not cut by its ends) must be one of theirs.
        inner = [o for o in ours if o[0] > ms(t0) + 1000 and o[3] < ms(t1) - 1000]
        extra = sum(1 for o in inner if not any(abs(o[1] - p["max"]) < 600000.0 for p in theirs))
        case = f"{norad} {name}: {len(theirs)} passes"
        check(case + ", AOS/LOS seconds off", worst_time, PASS_SECONDS)
        check(case + ", max elevation deg off", worst_el, MAX_ELEVATION_DEG)
        check(case + ", passes missing or extra", float(unmatched + extra), 0.0)


def compare_look(probe_path, tle_path, norad, sat, ts, t0):
    rng = np.random.default_rng(norad)
    for name, lat, lon, alt in STATIONS:
        station = wgs84.latlon(lat, lon, elevation_m=alt)
        offsets = np.sort(rng.uniform(0.0, DAYS, LOOK_TIMES))
        times = ts.tt_jd(t0.tt + offsets)
        millis = [round(ms(t)) for t in times]
        times = ts.from_datetimes([datetime.fromtimestamp(m / 1000.0, timezone.utc) for m in millis])
        alt_, az_, dist = (sat - station).at(times).altaz()
        ours = probe([probe_path, "look", tle_path, str(norad), str(lat), str(lon), str(alt)], "\n".join(map(str, millis)) + "\n")
        o = np.array(ours)
        el1, az1 = np.radians(o[:, 2]), np.radians(o[:, 1])
        el2, az2 = alt_.radians, az_.radians
        # The angle between the two directions on the sky (azimuth alone loses meaning at the zenith).
        cos_sep = np.sin(el1) * np.sin(el2) + np.cos(el1) * np.cos(el2) * np.cos(az1 - az2)
        sep = np.degrees(np.arccos(np.clip(cos_sep, -1.0, 1.0)))
        check(f"{norad} {name}: look direction deg off at {len(o)} times", float(sep.max()), LOOK_DEG)
        # UT1 is taken as UTC: up to 0.9 s of the Earth's turn, some 0.4 km at the station.
        check(f"{norad} {name}: range km off", float(np.abs(o[:, 3] - dist.km).max()), RANGE_KM)
        if name != STATIONS[0][0]:
            continue
        sub = wgs84.subpoint_of(sat.at(times))
        check(f"{norad}: sub-satellite latitude deg off", float(np.abs(o[:, 4] - sub.latitude.degrees).max()), LOOK_DEG)
        dlon = (o[:, 5] - sub.longitude.degrees + 180.0) % 360.0 - 180.0
        check(f"{norad}: sub-satellite longitude deg off", float(np.abs(dlon).max()), LOOK_DEG)
        check(f"{norad}: altitude km off", float(np.abs(o[:, 6] - wgs84.height_of(sat.at(times)).km).max()), 0.05)


def compare_shadow(probe_path, tle_path, norad, line1, line2, t0_ms, t1_ms):
    from astropy import units as u
    from astropy.coordinates import GCRS, TEME, CartesianDifferential, CartesianRepresentation, get_sun
    from astropy.time import Time
    from astropy.utils import iers
    from sgp4.api import Satrec

    import warnings
    warnings.filterwarnings("ignore")
    iers.conf.auto_download = False
    iers.conf.iers_degraded_accuracy = "ignore"
    satrec = Satrec.twoline2rv(line1, line2)

    def margins(millis):
        t = Time(np.asarray(millis) / 1000.0, format="unix", scale="utc")
        e, r, v = satrec.sgp4_array(t.jd1, t.jd2)
        teme = TEME(CartesianRepresentation(r.T * u.km), obstime=t)
        sat = teme.transform_to(GCRS(obstime=t)).cartesian.xyz.to_value(u.km).T
        sun = get_sun(t).cartesian.xyz.to_value(u.km).T
        to_sun = sun - sat
        to_earth = -sat
        a = np.arcsin(SUN_RADIUS_KM / np.linalg.norm(to_sun, axis=1))
        b = np.arcsin(EARTH_RADIUS_KM / np.linalg.norm(to_earth, axis=1))
        cross = np.linalg.norm(np.cross(to_sun, to_earth), axis=1)
        c = np.arctan2(cross, np.einsum("ij,ij->i", to_sun, to_earth))
        return c - (a + b), c - (b - a)

    def edges(millis, values, refine):
        found = []
        signs = values < 0.0
        for i in np.nonzero(signs[1:] != signs[:-1])[0]:
            fine = np.linspace(millis[i], millis[i + 1], 61)
            fv = refine(fine)
            j = np.nonzero((fv[1:] < 0.0) != (fv[:-1] < 0.0))[0][0]
            frac = fv[j] / (fv[j] - fv[j + 1])
            found.append(fine[j] + frac * (fine[j + 1] - fine[j]))
        return found

    coarse = np.arange(t0_ms, t1_ms, 60000.0)
    sunlit, umbra = margins(coarse)
    theirs_pen = edges(coarse, sunlit, lambda m: margins(m)[0])
    theirs_umb = edges(coarse, umbra, lambda m: margins(m)[1])
    ours = probe([probe_path, "shadow", tle_path, str(norad), str(t0_ms), str(t1_ms)])
    ours_pen = sorted([x for o in ours for x in (o[0], o[1]) if t0_ms < x < coarse[-1] - 1.0])
    ours_umb = sorted([x for o in ours if o[2] is not None for x in (o[2], o[3]) if t0_ms < x < coarse[-1] - 1.0])
    for label, a, b in (("penumbra", ours_pen, theirs_pen), ("umbra", ours_umb, theirs_umb)):
        if len(a) != len(b):
            check(f"{norad}: {label} edges counted ({len(a)} against {len(b)})", 1.0, 0.0)
            continue
        worst = max(abs(x - y) for x, y in zip(a, b)) / 1000.0 if a else 0.0
        check(f"{norad}: {len(a)} {label} entries and exits, seconds off", worst, SHADOW_SECONDS)


def main():
    probe_path, tle_path = sys.argv[1], sys.argv[2]
    ts = load.timescale(builtin=True)
    for norad, (line1, line2) in sorted(first_sets(tle_path).items()):
        with tempfile.NamedTemporaryFile("w", suffix=".tle", delete=False) as one:
            one.write(line1 + "\n" + line2 + "\n")
        sat = EarthSatellite(line1, line2, ts=ts)
        t0 = ts.tt_jd(sat.epoch.tt - DAYS / 2)
        t1 = ts.tt_jd(sat.epoch.tt + DAYS / 2)
        compare_passes(probe_path, one.name, norad, sat, ts, t0, t1)
        compare_look(probe_path, one.name, norad, sat, ts, t0)
        compare_shadow(probe_path, one.name, norad, line1, line2, ms(t0), ms(t1))
    width = max(len(r[0]) for r in rows)
    for case, value, limit, result in rows:
        print(f"{case:<{width}}  {value:10.4f}  limit {limit:<6g} {result}")
    if failures:
        print(f"{len(failures)} of {len(rows)} cases failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
