#!/usr/bin/env bash
# Follows the KISS TCP servers that operators really run with beacon-decode --kiss-tcp:
#   1. a software modem (direwolf) that demodulates AFSK 1200 audio of AX.25 frames, and
#   2. an SDR decoder (gr-satellites): the same audio through its AFSK demodulator, and
#      a KISS log of beacons through its KISS input (--kiss_in), so that frames of our
#      own beacon format come out of its KISS server with its 0x09 time frames.
# Not part of ctest: it installs direwolf and gr-satellites (with GNU Radio, which is
# large) when they are missing. Everything runs in a network namespace of its own with
# only loopback (unshare -n), since direwolf listens on every interface.
#
#   scripts/try-real-servers.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
decode="$root/$build/bin/beacon-decode"
[ -x "$decode" ] || { echo "no $decode: build first" >&2; exit 1; }

missing=()
command -v direwolf >/dev/null || missing+=(direwolf)
command -v gr_satellites >/dev/null || missing+=(gr-satellites gnuradio)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# AX.25 UI frames as audio. An info field of six characters (gen_packets adds a line
# feed) makes a KISS data frame of 24 bytes, which the framing takes for a beacon; the
# third frame is longer and only logged.
printf 'VZ4QLP>CQ:ABCDEF\nTK2RN4>CQ:HIJKLM\nVZ4QLP>APRS,WIDE1-1:a longer frame, no beacon\n' >packets.txt
gen_packets -r 44100 -o packets.wav packets.txt >/dev/null
# Two seconds of silence before the frames, so the client is connected when they come.
/usr/bin/python3 - <<'PY'
import wave
with wave.open("packets.wav", "rb") as w:
    params, frames = w.getparams(), w.readframes(w.getnframes())
with wave.open("lead-in.wav", "wb") as w:
    w.setparams(params)
    w.writeframes(b"\0" * (2 * params.framerate * params.sampwidth) + frames + b"\0" * params.framerate)
PY

# Beacons of our format, as a KISS log, for gr-satellites' KISS input.
/usr/bin/python3 - <<'PY'
def stuff(b):
    return b"\xc0" + b.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + b"\xc0"
out = b""
for i, call in enumerate([b"VZ4QLP", b"TK2RN4", b"VZ4QLP"]):
    payload = bytes([0, 0x82, 0, 0x17]) + (100000 + i).to_bytes(4, "big") + call + bytes([0xBD, 0xC0, 0x64, 0x30, 0x0A, 0x08, 0x16, 0x0F, 0xF9])
    out += stuff(b"\0" + payload)
open("beacons.kss", "wb").write(out)
PY

cat >tryout.yml <<'YML'
name: TRYOUT
norad: 99999
data:
  &tlm Telemetry:
    telemetry: ax25
transmitters:
  1k2 AFSK downlink:
    frequency: 145.800e+6
    modulation: AFSK
    baudrate: 1200
    af_carrier: 1700
    deviation: 500
    framing: AX.25
    data:
    - *tlm
YML

printf 'ADEVICE stdin null\nCHANNEL 0\nMODEM 1200\nKISSPORT 8001\nAGWPORT 8000\n' >direwolf.conf

cat >inside.sh <<'NS'
set -u
ip link set lo up
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.2; done; return 1; }
# Follows the gr-satellites server just started ($server) on port $2 with beacon-decode,
# recording to $1.kss, until both have ended; $1.log is the server's log.
follow_gr() {
  wait_port "$2" || { echo "gr-satellites does not listen"; cat "$1.log"; }
  "$decode" --kiss-tcp "127.0.0.1:$2" --records --record "$1.kss" >"$1.records" 2>"$1.err" &
  local client=$!
  wait "$server"; echo "gr-satellites exit status: $?"
  wait "$client"; echo "beacon-decode exit status: $?"
  cat "$1.records" "$1.err"
}

echo "== direwolf: AFSK 1200 audio on its standard input, KISS server on 127.0.0.1:8001"
mkfifo audio
direwolf -c direwolf.conf -t 0 -r 44100 - <audio >direwolf.log 2>&1 &
exec 4>audio
wait_port 8001 || { echo "direwolf does not listen"; cat direwolf.log; }
"$decode" --kiss-tcp 127.0.0.1:8001 --records --record direwolf.kss >direwolf.records 2>direwolf.err 4>&- &
client=$!
sleep 1
cat packets.wav >&4
head -c 200000 /dev/zero >&4  # a little silence, then the end of the audio ends direwolf
exec 4>&-
wait $client; echo "beacon-decode exit status: $?"
cat direwolf.records direwolf.err
echo "-- what direwolf heard:"; grep -E '^\[' direwolf.log || true
echo "-- the recording read back with --kiss:"; "$decode" --kiss direwolf.kss --records

echo
echo "== gr-satellites: the same audio through its AFSK demodulator, KISS server on 127.0.0.1:8100"
gr_satellites tryout.yml --wavfile lead-in.wav --samp_rate 44100 --throttle --kiss_server 8100 \
  --hexdump >gr-afsk.log 2>&1 &
server=$!
follow_gr gr-afsk 8100
echo "-- the recording (0x09 time frames and AX.25 frames):"; xxd gr-afsk.kss | head -12

echo
echo "== gr-satellites: a KISS log of our beacons through its KISS input, KISS server on 127.0.0.1:8101"
# The log comes through a FIFO three seconds late, so the client is connected by then.
mkfifo beacons.fifo
(sleep 3; cat beacons.kss) >beacons.fifo &
gr_satellites tryout.yml --kiss_in beacons.fifo --samp_rate 48000 --kiss_server 8101 --hexdump >gr-kiss.log 2>&1 &
server=$!
follow_gr gr-kiss 8101
echo "-- the recording read back with --kiss:"; "$decode" --kiss gr-kiss.kss --records
NS
export decode
unshare -n bash inside.sh </dev/null
