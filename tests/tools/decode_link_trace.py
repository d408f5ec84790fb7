#!/usr/bin/env python3
"""Decode and check the sensor link in a trace file of one whole conversation.

The trace is the emulated drive's text trace (one entry per line: time, layer,
direction, hex bytes, optional "# note"). The tunnel packets are the primary
source: the host's TunnelWrite data and the sensor's TunnelRead reply data are
joined into the two byte streams of the link, which are split into frames and
checked:

  * framing: start byte 0x02, nothing before it, no bare 0x02 inside a frame,
    escapes only as 10 03 / 10 10 / 10 12 / 10 14, no bare 0x11 or 0x13,
    CRC-16/XMODEM (binascii.crc_hqx with 0) over the unescaped header and payload;
  * sequence: the host's data frames count 0, 1, 2, ... modulo 16 for as long
    as its sensor connection lasts (a resend repeats the last one exactly; a
    TunnelControl does not end the connection). A new connection starts at 0
    again: the host's tunnel opens it with a TunnelRead while no exchange is
    under way (no sensor frame half received, and the last request answered or
    its exchange failed), which a host never sends within a connection. An
    exchange fails, and the host's connection with it, on a sensor frame of an
    unknown kind, a sensor data frame with another sequence or a bad link
    prefix, or once the host has resent its request for want of an answer and
    then waited more than 1500 ms with no sensor frame (an answer that comes
    later still continues the connection). A sensor frame that failed the
    exchange closed the host's link for good: its next data frame must open a
    new connection and carry sequence 0, as a new context's first request does
    (the emulated sensor's strict mode holds the host to the same rule). Every
    sensor data frame carries the sequence of the request it answers, control
    frames from the host use sequence 0;
  * link messages: valid prefix bytes, whole-message totals that match, MsgNext
    only while a multi-part reply is being collected;
  * tunnel: at most 384 data bytes per packet, TunnelWriteMore always 384, no
    sensor bytes in replies to writes or control requests.

When the trace also holds link frame entries, they must be the same frames.
Exit code 0 when all is well, 1 when a problem was found (with --expect-problems
the other way round), 2 when the file cannot be used.
"""

import binascii
import re
import sys

LINE = re.compile(r"^\s*(\d+)\s+(\S+)\s+(h>d|d>h)\s*([0-9a-fA-F]*)\s*(?:#\s?(.*))?$")

TUNNEL_WRITE, TUNNEL_WRITE_MORE, TUNNEL_READ, TUNNEL_CONTROL = 0x00AB, 0x01AB, 0x00AD, 0x00AF
KIND_DATA, KIND_RETRY, KIND_ACK_REQUEST, KIND_ACK, KIND_QUERY = 0, 2, 8, 9, 11
MSG_LAST, MSG_MORE, MSG_WHOLE, MSG_FIRST, MSG_NEXT = 0, 4, 8, 12, 16
# How long the host waits for a sensor frame before it resends, and after its resend
# before it gives the exchange up.
HOST_WAIT_MS = 1500


class Problems:
    def __init__(self):
        self.items = []

    def add(self, where, text):
        self.items.append("%s: %s" % (where, text))


class StreamDecoder:
    """Splits one direction's byte stream into frames, checking the stuffing."""

    def __init__(self, name, problems):
        self.name = name
        self.problems = problems
        self.frames = []
        self.in_frame = False
        self.escape = False
        self.body = bytearray()
        self.raw = bytearray()
        self.garbage = 0
        self.where = "?"
        self.time = 0

    def feed(self, data, where, time):
        self.where, self.time = where, time
        for b in data:
            self._byte(b)

    def _start(self):
        self.in_frame, self.escape = True, False
        self.body, self.raw = bytearray(), bytearray([0x02])

    def _byte(self, b):
        if b == 0x02:
            if self.in_frame:
                self.problems.add(self.where, "%s: frame cut short by a start byte (%s)" % (self.name, self.raw.hex()))
            if self.garbage:
                self.problems.add(self.where, "%s: %d bytes before a start byte" % (self.name, self.garbage))
                self.garbage = 0
            self._start()
            return
        if not self.in_frame:
            self.garbage += 1
            return
        self.raw.append(b)
        if self.escape:
            self.escape = False
            value = 0x10 if b == 0x10 else (b - 1) & 0xFF
            if b != 0x10 and value not in (0x02, 0x11, 0x13):
                self.problems.add(self.where, "%s: needless escape 10 %02x" % (self.name, b))
        elif b == 0x10:
            self.escape = True
            return
        else:
            if b in (0x11, 0x13):
                self.problems.add(self.where, "%s: bare byte %02x inside a frame" % (self.name, b))
            value = b
        self.body.append(value)
        if len(self.body) >= 3:
            length = ((self.body[1] & 7) << 8) | self.body[2]
            if len(self.body) == 3 + length + 2:
                self._complete(length)

    def _complete(self, length):
        body = bytes(self.body)
        crc = binascii.crc_hqx(body[: 3 + length], 0)
        got = body[3 + length] | (body[4 + length] << 8)
        frame = {
            "kind": body[0] & 0x0F,
            "kind_high": body[0] >> 4,
            "seq": body[1] >> 4,
            "bit3": bool(body[1] & 0x08),
            "payload": body[3 : 3 + length],
            "raw": bytes(self.raw),
            "where": self.where,
            "time": self.time,
        }
        if crc != got:
            self.problems.add(self.where, "%s: CRC %04x, expected %04x" % (self.name, got, crc))
            frame["broken"] = True
        self.frames.append(frame)
        self.in_frame = False

    def finish(self):
        if self.in_frame:
            self.problems.add(self.where, "%s: stream ends inside a frame" % self.name)
        if self.garbage:
            self.problems.add(self.where, "%s: %d bytes after the last frame" % (self.name, self.garbage))


class LinkChecker:
    """Sequence, control frame and link message rules over frames in time order."""

    def __init__(self, problems):
        self.problems = problems
        self.expected = 0
        self.last_request = None     # (seq, payload) of the host's last data frame
        self.answered = True         # the last request was answered
        self.failed = False          # its exchange failed: the host's connection is over
        self.collecting = False      # a multi-part reply is being collected
        self.may_restart = False     # an opening poll was seen: sequence 0 may follow
        self.retry_asked = False     # the sensor asked for the last request again
        self.resent = False          # the host resent it for want of an answer
        self.waiting_since = 0       # the last frame either way: the host's wait runs from it
        self.counts = {"host": 0, "sensor": 0}

    def poll(self, sensor_in_frame, time):
        """A TunnelRead from the host. With no exchange under way it opens a new
        connection: the next request may start at 0, and is never a resend of the
        connection before. A host that resent its request and then waited in vain
        may have given the exchange up: a new connection may begin then too, though
        a late answer still continues the old one."""
        if self.last_request is None or sensor_in_frame:
            return
        if self.answered or self.failed:
            self.may_restart, self.last_request, self.collecting = True, None, False
        elif self.resent and time - self.waiting_since > HOST_WAIT_MS:
            self.may_restart = True

    def _failed(self):
        """A sensor frame the host cannot take: its exchange, and its connection, end."""
        self.failed, self.collecting = True, False

    def _prefix(self, frame, who):
        p = frame["payload"]
        if not p or (p[0] & 0xE0) != 0x20:
            self.problems.add(frame["where"], "%s: bad link prefix" % who)
            return None
        kind = p[0] & 0x1C
        if kind in (MSG_WHOLE, MSG_FIRST):
            if len(p) < 3:
                self.problems.add(frame["where"], "%s: message shorter than its prefix" % who)
                return None
            total = ((p[0] & 3) << 16) | p[1] | (p[2] << 8)
            if kind == MSG_WHOLE and total != len(p) - 3:
                self.problems.add(frame["where"], "%s: whole message of %d bytes claims %d" % (who, len(p) - 3, total))
        elif kind == MSG_NEXT:
            if len(p) != 1:
                self.problems.add(frame["where"], "%s: MsgNext with message bytes" % who)
        elif kind not in (MSG_LAST, MSG_MORE):
            self.problems.add(frame["where"], "%s: link message type %d" % (who, kind))
            return None
        return kind

    def host(self, f):
        self.counts["host"] += 1
        if f.get("broken"):
            return
        self.waiting_since = f["time"]
        where = f["where"]
        if f["kind_high"] or f["bit3"]:
            self.problems.add(where, "host: reserved header bits set")
        kind = f["kind"]
        if kind == KIND_DATA:
            request = (f["seq"], f["payload"])
            restart = f["seq"] == 0 and self.may_restart
            if self.failed and not restart:
                if self.may_restart:
                    self.problems.add(where, "host: a new connection after the link was closed kept the old "
                                      "numbering: sequence %d, expected 0" % f["seq"])
                else:
                    self.problems.add(where, "host: data frame after the link was closed, with no new connection")
            elif request == self.last_request:
                # A resend: the same frame again, asked for by the sensor or for want
                # of an answer.
                if not self.answered and not self.retry_asked:
                    self.resent = True
                self.retry_asked = False
                return
            else:
                if f["seq"] != self.expected and not restart:
                    self.problems.add(where, "host: data frame sequence %d, expected %d" % (f["seq"], self.expected))
                if not self.answered and not restart:
                    self.problems.add(where, "host: new request before the last one was answered")
            if restart:
                self.collecting = False
            self.may_restart = self.retry_asked = self.resent = self.failed = False
            self.last_request, self.answered = request, False
            msg = self._prefix(f, "host")
            if msg == MSG_NEXT and not self.collecting:
                self.problems.add(where, "host: MsgNext with no multi-part reply under way")
            if msg == MSG_WHOLE and self.collecting:
                self.problems.add(where, "host: new request before the multi-part reply was collected")
            if msg not in (MSG_WHOLE, MSG_NEXT, None):
                self.problems.add(where, "host: sends link message type %d" % msg)
        elif kind == KIND_RETRY:
            if f["seq"] != 0 or f["payload"] != b"\x00\x00":
                self.problems.add(where, "host: FrameRetry not sequence 0 with two zero bytes")
        elif kind == KIND_ACK:
            if f["seq"] != 0 or f["payload"]:
                self.problems.add(where, "host: FrameAck not sequence 0 and empty")
        elif kind == KIND_QUERY:
            if f["seq"] != 0 or len(f["payload"]) != 1:
                self.problems.add(where, "host: FrameQuery answer not sequence 0 with one byte")
        else:
            self.problems.add(where, "host: frame kind %d" % kind)

    def sensor(self, f):
        self.counts["sensor"] += 1
        self.waiting_since = f["time"]
        if f.get("broken"):
            return
        where = f["where"]
        kind = f["kind"]
        if kind == KIND_DATA:
            if self.last_request is None:
                self.problems.add(where, "sensor: data frame with no request")
                return
            if f["seq"] != self.last_request[0]:
                self.problems.add(where, "sensor: data frame sequence %d answers request %d" % (f["seq"], self.last_request[0]))
                self._failed()
                return
            msg = self._prefix(f, "sensor")
            if msg is None:
                self._failed()
                return
            if msg == MSG_NEXT:
                self.problems.add(where, "sensor: sends MsgNext")
            self.collecting = msg in (MSG_FIRST, MSG_MORE)
            if not self.answered:
                self.expected = (self.last_request[0] + 1) & 15
            # An answer, late as it may be, continues the host's connection.
            self.answered, self.may_restart = True, False
        elif kind == KIND_QUERY:
            if len(f["payload"]) != 6:
                self.problems.add(where, "sensor: FrameQuery without three 16-bit values")
        elif kind == KIND_RETRY:
            self.retry_asked = True
        elif kind != KIND_ACK_REQUEST:
            self.problems.add(where, "sensor: frame kind %d" % kind)
            self._failed()


def read_trace(path, problems):
    entries = []
    with open(path, "r", encoding="latin-1") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            m = LINE.match(line.rstrip("\n"))
            if not m or len(m.group(4)) % 2:
                problems.add("line %d" % number, "not a trace line")
                continue
            entries.append({
                "line": number,
                "time": int(m.group(1)),
                "layer": m.group(2),
                "dir": m.group(3),
                "bytes": bytes.fromhex(m.group(4)),
                "note": m.group(5) or "",
            })
    return entries


def decode(entries, problems):
    host = StreamDecoder("host", problems)
    sensor = StreamDecoder("sensor", problems)
    checker = LinkChecker(problems)
    pending = None   # the tunnel request waiting for its reply
    tunnel = [e for e in entries if e["layer"] == "tunnel"]
    taken = {"host": 0, "sensor": 0}

    def drain():
        # Frames come out of the two streams in the order their last byte arrived.
        for name, dec, check in (("host", host, checker.host), ("sensor", sensor, checker.sensor)):
            while taken[name] < len(dec.frames):
                check(dec.frames[taken[name]])
                taken[name] += 1

    if tunnel:
        for e in tunnel:
            where = "line %d" % e["line"]
            b = e["bytes"]
            if len(b) < 4:
                problems.add(where, "tunnel packet shorter than 4 bytes")
                continue
            code, n, data = b[0] | (b[1] << 8), b[2] | (b[3] << 8), b[4:]
            if n != len(data):
                problems.add(where, "tunnel packet says %d bytes, carries %d" % (n, len(data)))
            if n > 384:
                problems.add(where, "tunnel packet of %d data bytes" % n)
            if e["dir"] == "h>d":
                if pending is not None:
                    problems.add(where, "tunnel request before the last one was answered")
                pending = code
                if code in (TUNNEL_WRITE, TUNNEL_WRITE_MORE):
                    if code == TUNNEL_WRITE_MORE and n != 384:
                        problems.add(where, "TunnelWriteMore with %d bytes" % n)
                    host.feed(data, where, e["time"])
                elif code == TUNNEL_READ:
                    if n:
                        problems.add(where, "TunnelRead with data")
                    drain()
                    checker.poll(sensor.in_frame, e["time"])
                elif code == TUNNEL_CONTROL:
                    if n != 1:
                        problems.add(where, "TunnelControl without exactly one byte")
                elif code not in (TUNNEL_READ, TUNNEL_CONTROL):
                    problems.add(where, "tunnel sub-command %04x" % code)
            else:
                if pending is None:
                    problems.add(where, "tunnel reply without a request")
                elif pending == TUNNEL_READ:
                    sensor.feed(data, where, e["time"])
                elif data:
                    problems.add(where, "sensor bytes in the reply to sub-command %04x" % pending)
                pending = None
            drain()
    else:
        for e in entries:
            if e["layer"] != "frame" or not e["bytes"]:
                continue
            (host if e["dir"] == "h>d" else sensor).feed(e["bytes"], "line %d" % e["line"], e["time"])
            drain()
    host.finish()
    sensor.finish()

    # Frame entries, when present, must be the frames the streams carried.
    framed = {"h>d": [], "d>h": []}
    for e in entries:
        if e["layer"] == "frame" and e["bytes"][:1] == b"\x02":
            framed[e["dir"]].append(e["bytes"])
    if tunnel and (framed["h>d"] or framed["d>h"]):
        for d, dec in (("h>d", host), ("d>h", sensor)):
            if [f["raw"] for f in dec.frames] != framed[d]:
                problems.add("frames " + d, "frame entries differ from the frames the tunnel carried")
    return checker.counts


def main(argv):
    expect_problems = False
    args = argv[1:]
    if args and args[0] == "--expect-problems":
        expect_problems, args = True, args[1:]
    if len(args) != 1:
        print("usage: decode_link_trace.py [--expect-problems] TRACE", file=sys.stderr)
        return 2
    problems = Problems()
    try:
        entries = read_trace(args[0], problems)
    except OSError as e:
        print("cannot read %s: %s" % (args[0], e), file=sys.stderr)
        return 2
    counts = decode(entries, problems)
    if counts["host"] == 0 or counts["sensor"] == 0:
        print("no conversation in %s" % args[0], file=sys.stderr)
        return 2
    for p in problems.items:
        print(p)
    print("%d host frames, %d sensor frames, %d problems" % (counts["host"], counts["sensor"], len(problems.items)))
    found = bool(problems.items)
    return 0 if found == expect_problems else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
