#!/usr/bin/env python3
"""Writes the sample logs in samples/: small, realistic and always byte-for-byte the same.

  kiss_two_passes.kss     KISS log: a VZ4QLP pass in 2016 and a VZ8HRW pass in 2026, each
                          beacon preceded by a reception-time frame (type 0 + date text)
  kiss_timestamps.kss     KISS log: a VZ8HRW pass whose frames are each preceded by a
                          9-byte frame of type 0x09 holding big-endian milliseconds (UTC)
  hexdump_pass_crlf.txt   hex-dump text log with CR LF line ends, VZ4QLP in 2016
  hexdump_pass_lf.txt     hex-dump text log with LF line ends, VZ8HRW in 2026
  orbital_elements.tle    three-line element sets of both satellites, one with its epoch
                          some hours before each sample pass, the pass high over the README's
                          station (47.5 N, 12.345 W)

Standard library only. Run from anywhere: python3 scripts/make-samples.py
"""

import datetime
import pathlib

FEND, FESC, TFEND, TFESC = 0xC0, 0xDB, 0xDC, 0xDD
OUT = pathlib.Path(__file__).resolve().parent.parent / "samples"
RULE = "*" * 45


def stuff(frame: bytes) -> bytes:
    out = bytearray([FEND])
    for b in frame:
        if b == FEND:
            out += bytes([FESC, TFEND])
        elif b == FESC:
            out += bytes([FESC, TFESC])
        else:
            out.append(b)
    out.append(FEND)
    return bytes(out)


def s8(value: int) -> int:
    """A temperature in degrees C as a two's-complement byte."""
    return value & 0xFF


def beacon(seq, obc, callsign, flags, volt, cur_in, cur_out, rail5, rail3, t_com, t_eps, t_bat) -> bytes:
    """The 23-byte payload: header 00 82 and a sequence number, OBC time, callsign, then
    flags, battery voltage, four currents and three temperatures, one byte each."""
    payload = bytes([0x00, 0x82, (seq >> 8) & 0xFF, seq & 0xFF]) + obc.to_bytes(4, "big")
    payload += callsign.encode("ascii")
    payload += bytes([flags, volt, cur_in, cur_out, rail5, rail3, s8(t_com), s8(t_eps), s8(t_bat)])
    assert len(payload) == 23
    # A "201" inside a beacon would make it a reception-time frame of its own.
    assert b"201" not in payload
    return payload


def pass_values(n, start_volt, solar_base, solar_gain, temps, flag_pair):
    """Slowly varying channel bytes over one pass of n beacons: the voltage sags by one
    step every six beacons, the solar input current peaks mid-pass, temperatures creep up."""
    t_com, t_eps, t_bat = temps
    for i in range(n):
        yield dict(
            flags=flag_pair[0] if i < n // 2 else flag_pair[1],
            volt=start_volt - i // 6,
            cur_in=solar_base + solar_gain * min(i, n - 1 - i),
            cur_out=48 + i % 3,
            rail5=10 + i // 8,
            rail3=8 + i % 2,
            t_com=t_com + i // 8,
            t_eps=t_eps + i // 12,
            t_bat=t_bat + i // 12,
        )


def make_pass(callsign, start, interval_s, n, seq0, obc0, **shape):
    """[(reception time, payload)] for one pass."""
    frames = []
    for i, values in enumerate(pass_values(n, **shape)):
        when = start + datetime.timedelta(seconds=interval_s * i)
        frames.append((when, beacon(seq0 + i, obc0 + interval_s * i, callsign, **values)))
    return frames


# VZ4QLP, May 2016: the OBC time bytes hold C0 and, from the tenth beacon on, DB; the
# voltage byte passes through C0.
PASS_2016 = make_pass("VZ4QLP", datetime.datetime(2016, 5, 1, 10, 15, 7), 15, 24, 0x0417, 0x00C0DA80,
                      start_volt=0xC3, solar_base=60, solar_gain=4, temps=(21, 15, 9), flag_pair=(0xBD, 0xBF))
# VZ8HRW, March 2026: the voltage byte starts at DB; a cold battery below 0 degrees.
PASS_2026 = make_pass("VZ8HRW", datetime.datetime(2026, 3, 14, 10, 20, 30), 10, 24, 0x1C0D, 0x0003DB00,
                      start_volt=0xDB, solar_base=40, solar_gain=5, temps=(12, 2, -3), flag_pair=(0x9D, 0x9D))
# VZ8HRW, January 2026, for the millisecond time stamps.
PASS_2026_MS = make_pass("VZ8HRW", datetime.datetime(2026, 1, 22, 7, 41, 12), 10, 30, 0x1B90, 0x00038A40,
                         start_volt=0xD6, solar_base=30, solar_gain=3, temps=(8, 0, -6), flag_pair=(0x5D, 0x9D))
# VZ4QLP, June 2016, and VZ8HRW, February 2026, for the text logs.
PASS_2016_TEXT = make_pass("VZ4QLP", datetime.datetime(2016, 6, 12, 9, 41, 5), 15, 26, 0x0521, 0x00C4F000,
                           start_volt=0xC1, solar_base=70, solar_gain=4, temps=(23, 17, 11), flag_pair=(0xBD, 0xFD))
PASS_2026_TEXT = make_pass("VZ8HRW", datetime.datetime(2026, 2, 3, 16, 2, 48), 10, 22, 0x1BC0, 0x0003C0DB,
                           start_volt=0xD8, solar_base=50, solar_gain=4, temps=(10, 1, -4), flag_pair=(0x9D, 0xDD))

# Frames that are not beacons: an AX.25-style text frame, a short acknowledgement, a
# 23-byte frame (one byte short of a beacon) and a longer telemetry dump.
OTHER_FRAMES = [
    b"\x00" + b"VZ4QLP>APRS:>ground station online",
    b"\x00\x41\x43\x4B",
    b"\x00" + bytes(range(0x60, 0x60 + 22)),
    b"\x00\x03\xF0" + bytes((7 * k + 0xB9) & 0xFF for k in range(57)),
]
assert all(b"201" not in frame for frame in OTHER_FRAMES)


def time_text(when: datetime.datetime) -> bytes:
    return when.strftime("%Y-%m-%d %H:%M:%S").encode("ascii")


def kiss_two_passes() -> bytes:
    out = bytearray(stuff(OTHER_FRAMES[0]))
    for k, (when, payload) in enumerate(PASS_2016):
        out += stuff(b"\x00" + time_text(when))
        out += stuff(b"\x00" + payload)
        if k == 11:
            out += stuff(OTHER_FRAMES[1])
    out += stuff(OTHER_FRAMES[2]) + stuff(OTHER_FRAMES[3])
    for when, payload in PASS_2026:
        out += stuff(b"\x00" + time_text(when))
        out += stuff(b"\x00" + payload)
    return bytes(out)


def kiss_timestamps() -> bytes:
    out = bytearray()
    epoch = datetime.datetime(1970, 1, 1)
    for k, (when, payload) in enumerate(PASS_2026_MS):
        # Reception lags the whole second by a varying number of milliseconds.
        ms = (when - epoch) // datetime.timedelta(milliseconds=1) + (137 * k) % 1000
        out += stuff(b"\x09" + ms.to_bytes(8, "big"))
        out += stuff(b"\x00" + payload)
        if k % 10 == 4:
            out += stuff(b"\x09" + (ms + 2400).to_bytes(8, "big"))
            out += stuff(OTHER_FRAMES[3])
    return bytes(out)


def dump_frame(data: bytes) -> list:
    lines = []
    for offset in range(0, len(data), 16):
        chunk = data[offset:offset + 16]
        lines.append("%04X: " % offset + " ".join("%02X" % b for b in chunk))
    return lines


def hexdump(frames, other_after) -> list:
    lines = ["# beacon log, ground station GS-2, 437.425 MHz", ""]
    for k, (when, payload) in enumerate(frames):
        lines.append(when.strftime("%Y-%m-%d %H:%M:%S"))
        lines.append("pdu_length = %d" % (len(payload) + 1))
        lines += dump_frame(payload)
        lines.append(RULE)
        if k == other_after:
            # A frame that is not a beacon: its first byte is not 0, so it is not decoded.
            other = OTHER_FRAMES[3][1:]
            lines.append((when + datetime.timedelta(seconds=3)).strftime("%Y-%m-%d %H:%M:%S"))
            lines.append("pdu_length = %d" % (len(other) + 1))
            lines += dump_frame(other)
            lines.append(RULE)
    return lines


# Invented element sets, columns 1-68 (the checksum is appended): sun-synchronous orbits
# of about 500 km (VALMORA-5) and 600 km (TESK-RN4), their node and mean anomaly chosen so
# that each sample pass rises to about 62 degrees over the station at its middle.
ELEMENT_SETS = [
    ("VALMORA-5",
     "1 43017U 17071B   16121.90083733  .00000652  00000+0  29147-4 0  993",
     "2 43017  97.4862   6.3000 0012384 118.3541 276.4000 15.21694632 7012"),
    ("VALMORA-5",
     "1 43017U 17071B   16163.96229019  .00000731  00000+0  31582-4 0  997",
     "2 43017  97.4857 204.0000 0012207  96.1843 114.1000 15.21739815 7651"),
    ("TESK-RN4",
     "1 43880U 18099AF  26021.80038315  .00001187  00000+0  56321-4 0  998",
     "2 43880  97.6921 237.0000 0008713 212.4437 260.3000 14.9614352738731"),
    ("TESK-RN4",
     "1 43880U 18099AF  26034.20219388  .00001214  00000+0  57902-4 0  999",
     "2 43880  97.6918 171.0000 0008652 188.9054 297.0000 14.9620118438915"),
    ("TESK-RN4",
     "1 43880U 18099AF  26072.94465539  .00001302  00000+0  61248-4 0  997",
     "2 43880  97.6913 326.9500 0008477 131.7216 165.7000 14.9627743139496"),
]


def checksum(line: str) -> str:
    """Column 69 of an element line: its digits summed, each '-' as 1, modulo 10."""
    return str(sum(int(c) if c.isdigit() else c == "-" for c in line) % 10)


def element_sets() -> bytes:
    lines = []
    for name, one, two in ELEMENT_SETS:
        assert len(one) == len(two) == 68
        lines += [name, one + checksum(one), two + checksum(two)]
    return "".join(l + "\n" for l in lines).encode("ascii")


def write(name: str, data: bytes) -> None:
    (OUT / name).write_bytes(data)
    print("wrote", OUT / name, len(data), "bytes")


def main() -> None:
    OUT.mkdir(exist_ok=True)
    write("kiss_two_passes.kss", kiss_two_passes())
    write("kiss_timestamps.kss", kiss_timestamps())
    write("hexdump_pass_crlf.txt", "".join(l + "\r\n" for l in hexdump(PASS_2016_TEXT, 7)).encode("ascii"))
    write("hexdump_pass_lf.txt", "".join(l + "\n" for l in hexdump(PASS_2026_TEXT, 15)).encode("ascii"))
    write("orbital_elements.tle", element_sets())


if __name__ == "__main__":
    main()
