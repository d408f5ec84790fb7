#!/usr/bin/env python3
"""Checks of the link trace decoder around connections that end in a failed exchange.

Usage: decode_link_trace_test.py UNKNOWN_KIND_TRACE SILENCE_TRACE KEPT_NUMBERING_TRACE

The first two traces are real runs of the drive library against the emulated sensor: an
exchange fails (the sensor answers with a frame of an unknown kind, or stays silent),
and the library's new context starts again at sequence 0. The third is a host that, after
a frame of an unknown kind closed its link, opens a new connection but keeps the old
numbering, which the emulated sensor's strict mode named in the same run. Hand-made
conversations through the tunnel then show which restarts the decoder takes for a new
connection and which it names.
"""

import binascii
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decode_link_trace as decoder  # noqa: E402

TRACES = {}


def problems_of(path):
    """The problems the decoder finds in a trace, without where it found them."""
    problems = decoder.Problems()
    entries = decoder.read_trace(path, problems)
    decoder.decode(entries, problems)
    return [p.split(": ", 1)[1] for p in problems.items]


def frame(kind, seq, payload):
    body = bytes([kind, (seq << 4) | (len(payload) >> 8), len(payload) & 0xFF]) + payload
    crc = binascii.crc_hqx(body, 0)
    out = bytearray([0x02])
    for b in body + bytes([crc & 0xFF, crc >> 8]):
        if b in (0x02, 0x11, 0x13):
            out += bytes([0x10, b + 1])
        elif b == 0x10:
            out += b"\x10\x10"
        else:
            out.append(b)
    return bytes(out)


def whole(message):
    return bytes([0x28, len(message) & 0xFF, len(message) >> 8]) + message


LIST = whole(b"\x00\x00\x0d\x02")
LIST_REPLY = whole(b"\x00\x00\x00\x10")


class Conversation:
    """A conversation through the tunnel as the library holds it, in a trace's own form."""

    def __init__(self):
        self.time = 1000
        self.lines = []

    def _packet(self, direction, code, data):
        packet = struct.pack("<HH", code, len(data)) + data
        self.lines.append("%10d tunnel %s %s" % (self.time, direction, packet.hex()))

    def host_sends(self, kind, seq, payload):
        self._packet("h>d", decoder.TUNNEL_WRITE, frame(kind, seq, payload))
        self._packet("d>h", 0, b"")
        self.time += 10

    def request(self, seq, payload=LIST):
        self.host_sends(decoder.KIND_DATA, seq, payload)

    def poll(self, sensor_bytes=b""):
        self._packet("h>d", decoder.TUNNEL_READ, b"")
        self._packet("d>h", 6, sensor_bytes)
        self.time += 100

    def answer(self, seq, payload=LIST_REPLY, kind=decoder.KIND_DATA):
        self.poll(frame(kind, seq, payload))

    def wait(self, ms):
        self.time += ms

    def opening(self):
        """The tunnel's opening pass before a new context: a poll, the pause, a poll."""
        self.poll()
        self.wait(1000)
        self.poll()

    def problems(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "conversation.trace")
            with open(path, "w", encoding="latin-1") as f:
                f.write("\n".join(self.lines) + "\n")
            return problems_of(path)


FAILED_CONNECTION_GOES_ON = "host: data frame after the link was closed, with no new connection"
KEPT_NUMBERING = "host: a new connection after the link was closed kept the old numbering: sequence %d, expected 0"
SEQ_0_EXPECTED_1 = ["host: data frame sequence 0, expected 1", "host: new request before the last one was answered"]


def no_answer(c, resend, waited):
    """Request 1 is not answered: the host polls (and resends) in vain."""
    c.request(1)
    for _ in range(15):
        c.poll()
    if resend:
        c.request(1)
    c.wait(waited)


class RealRuns(unittest.TestCase):
    def test_the_new_context_after_an_unknown_kind_is_not_named(self):
        self.assertEqual(problems_of(TRACES["unknown kind"]), ["sensor: frame kind 5"])

    def test_the_new_context_after_a_silent_sensor_is_not_named(self):
        self.assertEqual(problems_of(TRACES["silence"]), [])

    def test_a_new_connection_that_kept_the_old_numbering_is_named(self):
        self.assertEqual(problems_of(TRACES["kept numbering"]), ["sensor: frame kind 5", KEPT_NUMBERING % 2])


class Restarts(unittest.TestCase):
    def test_restarts_after_the_first_exchange(self):
        # Each case: what happens to request 1 (after request 0 was answered), then
        # the host's request with sequence 0, and the problems the decoder names.
        cases = [
            ("answered, then a new connection", lambda c: (c.request(1), c.answer(1), c.opening()), []),
            ("answered, then 0 within the connection", lambda c: (c.request(1), c.answer(1)),
             ["host: data frame sequence 0, expected 2"]),
            ("a frame of an unknown kind, then a new connection",
             lambda c: (c.request(1), c.answer(1, kind=5), c.opening()), ["sensor: frame kind 5"]),
            ("a frame of an unknown kind, then 0 with no opening poll",
             lambda c: (c.request(1), c.answer(1, kind=5)),
             ["sensor: frame kind 5", FAILED_CONNECTION_GOES_ON]),
            ("an answer with another sequence, then a new connection",
             lambda c: (c.request(1), c.answer(2), c.opening()), ["sensor: data frame sequence 2 answers request 1"]),
            ("an answer with another sequence, then 0 with no opening poll", lambda c: (c.request(1), c.answer(2)),
             ["sensor: data frame sequence 2 answers request 1", FAILED_CONNECTION_GOES_ON]),
            ("an answer with a bad link prefix, then a new connection",
             lambda c: (c.request(1), c.answer(1, payload=b"\xe8\x00\x00"), c.opening()), ["sensor: bad link prefix"]),
            ("an answer with a bad link prefix, then 0 with no opening poll",
             lambda c: (c.request(1), c.answer(1, payload=b"\xe8\x00\x00")),
             ["sensor: bad link prefix", FAILED_CONNECTION_GOES_ON]),
            ("no answer, a resend, a wait in vain, then a new connection",
             lambda c: (no_answer(c, resend=True, waited=1600), c.opening()), []),
            ("no answer, a resend, then 0 before the host gave up",
             lambda c: (no_answer(c, resend=True, waited=0), c.poll()), SEQ_0_EXPECTED_1),
            ("no answer and no resend, then a new connection",
             lambda c: (no_answer(c, resend=False, waited=5000), c.opening()), SEQ_0_EXPECTED_1),
            ("a resend the sensor asked for, a long wait, then a new connection",
             lambda c: (c.request(1), c.answer(0, payload=b"\x00\x00", kind=decoder.KIND_RETRY), c.request(1),
                        c.wait(5000), c.opening()), SEQ_0_EXPECTED_1),
            ("an answer after the wait: the connection goes on, 0 is wrong",
             lambda c: (no_answer(c, resend=True, waited=1600), c.poll(), c.answer(1)),
             ["host: data frame sequence 0, expected 2"]),
        ]
        for what, failing, expected in cases:
            with self.subTest(what):
                c = Conversation()
                c.request(0)
                c.answer(0)
                failing(c)
                c.request(0)
                c.answer(0)
                self.assertEqual(c.problems(), expected)

    def test_after_the_link_was_closed(self):
        # A sensor frame that fails request 1 closes the host's link: its next request
        # must open a new connection at 0. Each closing frame, with and without the
        # opening of a new connection, then the request at 0, at the failed request's
        # sequence, and at the one after it.
        closings = [
            ("a frame of an unknown kind", dict(seq=1, kind=5), "sensor: frame kind 5"),
            ("an answer with another sequence", dict(seq=2), "sensor: data frame sequence 2 answers request 1"),
            ("an answer with a bad link prefix", dict(seq=1, payload=b"\xe8\x00\x00"), "sensor: bad link prefix"),
        ]
        for what, closing, named in closings:
            for opened in (True, False):
                for seq in (0, 1, 2):
                    with self.subTest(what, opened=opened, seq=seq):
                        c = Conversation()
                        c.request(0)
                        c.answer(0)
                        c.request(1)
                        c.answer(**closing)
                        if opened:
                            c.opening()
                        c.request(seq)
                        c.answer(seq)
                        expected = [named]
                        if not opened:
                            expected.append(FAILED_CONNECTION_GOES_ON)
                        elif seq:
                            expected.append(KEPT_NUMBERING % seq)
                        self.assertEqual(c.problems(), expected)

    def test_a_late_answer_continues_the_connection(self):
        c = Conversation()
        c.request(0)
        c.answer(0)
        no_answer(c, resend=True, waited=1600)
        c.poll()
        c.answer(1)
        c.request(2)
        c.answer(2)
        self.assertEqual(c.problems(), [])


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    TRACES["unknown kind"], TRACES["silence"], TRACES["kept numbering"] = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=1)
