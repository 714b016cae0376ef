#!/usr/bin/env python3
"""Plays a KISS log as a KISS TCP server on 127.0.0.1, for trying the live view without a
receiver.

Each frame of the log goes to the client in a write of its own, optionally after a type
0x09 time frame (big-endian milliseconds since 1970, UTC, of the moment it is sent), as
SDR decoders send them. Bytes before the first FEND of the log are no frame and are not
sent. When the log has been played the connection is closed normally.

  scripts/kiss-server.py LOG [--port N] [--stamp] [--rate FRAMES_PER_S] [--repeat N]
                             [--clients N]

--port 0 (the default) lets the system pick a free port. The line
"listening on 127.0.0.1:PORT" is printed (and flushed) once the server accepts.
"""
import argparse
import socket
import struct
import sys
import time

FEND = b"\xc0"


def stuff(frame: bytes) -> bytes:
    return FEND + frame.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc") + FEND


def frames_of(log: bytes):
    """The raw (still stuffed) frames of a log, each with its FENDs, as they stand."""
    pieces = log.split(FEND)
    return [FEND + p + FEND for p in pieces[1:] if p]


def stamp_frame() -> bytes:
    return stuff(b"\x09" + struct.pack(">Q", int(time.time() * 1000)))


def serve(conn: socket.socket, frames, args) -> None:
    interval = 1.0 / args.rate if args.rate > 0 else 0.0
    next_time = time.monotonic()
    for _ in range(args.repeat):
        for frame in frames:
            if interval:
                delay = next_time - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                next_time += interval
            if args.stamp:
                conn.sendall(stamp_frame())
            conn.sendall(frame)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("log", help="the KISS log to play")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--stamp", action="store_true", help="send a 0x09 time frame before each frame")
    parser.add_argument("--rate", type=float, default=0.0, help="frames per second; 0 is as fast as possible")
    parser.add_argument("--repeat", type=int, default=1, help="play the log this many times per client")
    parser.add_argument("--clients", type=int, default=1, help="serve this many clients one after another, then end")
    args = parser.parse_args()

    with open(args.log, "rb") as f:
        frames = frames_of(f.read())

    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as server:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", args.port))
        server.listen(1)
        print("listening on 127.0.0.1:%d" % server.getsockname()[1], flush=True)
        for _ in range(args.clients):
            conn, _ = server.accept()
            with conn:
                try:
                    serve(conn, frames, args)
                    conn.shutdown(socket.SHUT_WR)
                    # Wait for the client to close too, so no byte is left unread.
                    conn.settimeout(5)
                    while conn.recv(4096):
                        pass
                except (BrokenPipeError, ConnectionResetError, socket.timeout) as error:
                    print("client gone: %s" % error, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
