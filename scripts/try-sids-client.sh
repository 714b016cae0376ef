#!/usr/bin/env bash
# Posts the same beacons to a local recording telemetry server twice: once through
# beacon-decode --kiss-tcp --sids (the frames played by scripts/kiss-server.py) and once
# through gr-satellites' SiDS client (its KISS input reading the same log), then compares
# the form fields both sent. The timestamps differ (each client stamps frames by its own
# clock), so only their form is compared.
# Not part of ctest, and it installs nothing: without gr_satellites it says so and ends
# with status 77. Everything runs in a network namespace with only loopback (unshare -n),
# so neither client can reach a real server.
#
#   scripts/try-sids-client.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
decode="$root/$build/bin/beacon-decode"
[ -x "$decode" ] || { echo "no $decode: build first" >&2; exit 1; }
if ! command -v gr_satellites >/dev/null; then
  echo "gr_satellites is not installed: nothing to compare with (this script installs nothing)" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state

# Three beacons of our format as a KISS log, FEND and FESC inside the payload.
/usr/bin/python3 - <<'PY'
def stuff(b):
    return b"\xc0" + b.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"
out = b""
for i in range(3):
    payload = bytes([0, 0x82, 0, 0x17]) + (100000 + i).to_bytes(4, "big") + b"VZ4QLP" + bytes([0xBD, 0xC0, 0x64, 0xDB, 0x0A, 0x08, 0x16, 0x0F, 0xF9])
    out += stuff(b"\0" + payload)
open("beacons.kss", "wb").write(out)
PY

# The station, the same for both clients.
mkdir -p config/beacon-telemetry .gr_satellites
cat >config/beacon-telemetry/conf.ini <<'INI'
STATION_CALLSIGN = N0CALL
STATION_LATITUDE = -33.8688
STATION_LONGITUDE = 151.2093
NORAD_VALMORA5 = 99999
NORAD_TESKRN4 = 99998
INI
cat >.gr_satellites/config.ini <<'INI'
[Groundstation]
callsign = N0CALL
latitude = -33.8688
longitude = 151.2093
submit_tlm = yes
INI

# A satellite description whose telemetry goes to the local server.
cat >tryout.yml <<'YML'
name: TRYOUT
norad: 99999
telemetry_servers:
  - SIDS http://127.0.0.1:8200/theirs
data:
  &tlm Telemetry:
    unknown
transmitters:
  1k2 FSK downlink:
    frequency: 145.800e+6
    modulation: FSK
    baudrate: 1200
    framing: AX.25
    data:
    - *tlm
YML

# A server that answers 201 and writes each form it gets as one JSON line to its path's file.
cat >recorder.py <<'PY'
import http.server, json, sys, urllib.parse
class Recorder(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        fields = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
        fields["_content_type"] = self.headers.get("Content-Type", "")
        # Some clients repeat the form in the query string; the file is named by the path.
        with open(urllib.parse.urlsplit(self.path).path.strip("/") + ".jsonl", "a") as f:
            f.write(json.dumps(fields, sort_keys=True) + "\n")
        self.send_response(201); self.send_header("Content-Length", "0"); self.end_headers()
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", 8200), Recorder).serve_forever()
PY

cat >compare.py <<'PY'
import json, re, sys
def load(name):
    try:
        return [json.loads(l) for l in open(name)]
    except FileNotFoundError:
        return []
ours, theirs = load("ours.jsonl"), load("theirs.jsonl")
print(f"beacon-decode posted {len(ours)} forms, gr-satellites {len(theirs)}")
for who, forms in (("beacon-decode", ours), ("gr-satellites", theirs)):
    if forms:
        print(f"{who}'s first form: {json.dumps(forms[0], sort_keys=True)}")
stamp = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
bad = 0
for i, (a, b) in enumerate(zip(ours, theirs)):
    for key in sorted(set(a) | set(b)):
        if key in ("version", "timestamp"):
            continue
        if a.get(key) != b.get(key):
            bad += 1
            print(f"form {i + 1}: {key}: beacon-decode {a.get(key)!r}, gr-satellites {b.get(key)!r}")
    for who, form in (("beacon-decode", a), ("gr-satellites", b)):
        if not stamp.match(form.get("timestamp", "")):
            print(f"form {i + 1}: {who}'s timestamp {form.get('timestamp')!r} has another form")
if len(ours) != len(theirs) or not ours:
    bad += 1
print("the same fields" if bad == 0 else f"{bad} differences")
sys.exit(1 if bad else 0)
PY

cat >inside.sh <<'NS'
set -u
ip link set lo up
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.2; done; return 1; }
python3 recorder.py & recorder=$!
wait_port 8200 || echo "the recording server does not listen"

echo "== beacon-decode --kiss-tcp --sids, the log played by kiss-server.py"
python3 "$root/scripts/kiss-server.py" beacons.kss --port 8001 --stamp >kiss-server.log &
# Its "listening" line, not a probe connection: the probe would be its one client.
for _ in $(seq 100); do grep -q listening kiss-server.log && break; sleep 0.2; done
"$decode" --kiss-tcp 127.0.0.1:8001 --sids http://127.0.0.1:8200/ours >/dev/null 2>decode.err
echo "beacon-decode exit status: $?"
cat decode.err

echo "== gr-satellites: the same log through its KISS input"
# Its KISS input still asks for a sample rate (unused for frames) in some versions.
timeout 60 gr_satellites tryout.yml --kiss_in beacons.kss --samp_rate 48e3 --hexdump >gr.log 2>&1
echo "gr-satellites exit status: $?"
sleep 2  # its submitter posts on a thread of its own
kill $recorder
python3 compare.py || { echo "-- gr-satellites' log:"; cat gr.log; exit 1; }
NS
export root decode
unshare -n bash inside.sh
