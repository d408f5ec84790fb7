#!/usr/bin/env python3
"""Known-answer conversations for the drive's mailbox channel.

Written from the wire description alone (standard library plus the `openssl` command
for two-key Triple DES), so that the C++ channel can be compared with it byte for byte.
It plays both ends: the host's sectors are what the library must write, the drive's
sectors are what a drive holding the given pass phrase answers.

Usage: golden_channel.py PATH/TO/DriveSecrets.h

Output, one item a line:
    scenario NAME
    param NAME HEX        fixed inputs (private values, nonces, pass phrases) and facts
    host HEX              a 512-byte sector the host writes
    drive HEX             a 512-byte sector the drive answers
    iv HEX                the shared iv after the step above
    end
"""
import concurrent.futures
import hashlib
import hmac
import re
import subprocess
import sys

SECTOR = 512
TAG = bytes.fromhex("ADDF57D9A1C4FF0A")

# RFC 2409, 6.2: the second Oakley group.
P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
G = 2

KEY_EXCHANGE, KEY_EXCHANGE_REPLY, KEY_CONFIRM = 0x0001, 0x0002, 0x0003
NEW_PASS_PHRASE, PASS_PHRASE_ECHO, PASS_PHRASE_COMMIT = 0x0004, 0x0005, 0x0006
SET_MODE, MODE_REPLY, RELEASE, ABORT = 0x000D, 0x000E, 0x001F, 0xFF00


def read_secrets(path):
    text = open(path, encoding="ascii").read()

    def key(name):
        m = re.search(name + r"\[16\]\s*=\s*\{([^}]*)\}", text)
        return bytes(int(v, 16) for v in re.findall(r"0x([0-9a-fA-F]{2})", m.group(1)))

    return key("kCipherDerivationKey"), key("kMacDerivationKey")


def h(data):
    return data.hex()


def num128(value):
    return value.to_bytes(128, "big")


def hmac16(key, data):
    return hmac.new(key, data, hashlib.sha1).digest()[:16]


def tdes_cbc_encrypt(key, iv, data):
    out = subprocess.run(
        ["openssl", "enc", "-des-ede-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex()],
        input=data, stdout=subprocess.PIPE, check=True).stdout
    assert len(out) == len(data)
    return out


def internet_checksum(data):
    """RFC 1071: one's complement of the one's complement sum of big-endian words."""
    if len(data) % 2:
        data = data + b"\0"
    total = 0
    for i in range(0, len(data), 2):
        total += (data[i] << 8) | data[i + 1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


# Each enciphered sector costs one `openssl` run; they do not depend on each other (the
# iv chain follows the plaintext), so they run side by side.
POOL = concurrent.futures.ThreadPoolExecutor(max_workers=16)


def finish_sector(sector, total, cipher_key, iv):
    if cipher_key is not None:
        sector[12:508] = tdes_cbc_encrypt(cipher_key, iv, bytes(sector[12:508]))
    sector[10:12] = internet_checksum(bytes(sector[:total])).to_bytes(2, "little")
    return bytes(sector)


class Channel:
    """One end's view of the channel: the keys in force and the shared iv."""

    def __init__(self):
        self.cipher_key = None
        self.mac_key = None
        self.iv = bytes(8)

    def seal(self, command, data=b"", inner=None):
        """The sector for one message (a future); moves the iv as the sender does."""
        if inner is None:
            inner = 4 + len(data)
        message = command.to_bytes(2, "big") + inner.to_bytes(2, "big") + data
        total = inner + 32
        sector = bytearray(SECTOR)
        sector[0:8] = TAG
        sector[8:10] = total.to_bytes(2, "big")
        sector[32:32 + len(message)] = message
        sector[12:32] = hmac.new(self.mac_key, bytes(sector[:total]), hashlib.sha1).digest()
        next_iv = bytes(sector[total - 8:total])
        future = POOL.submit(finish_sector, sector, total, self.cipher_key, self.iv)
        self.iv = next_iv
        return future


def base_keys(secrets, phrase):
    cipher_derivation, mac_derivation = secrets
    if not phrase:
        return cipher_derivation, mac_derivation
    return hmac16(cipher_derivation, phrase), hmac16(mac_derivation, phrase)


class Writer:
    def __init__(self, name):
        self.lines = ["scenario " + name]

    def param(self, name, value):
        self.lines.append("param %s %s" % (name, h(value)))

    def host(self, sector, channel):
        self.lines.append(("host ", sector))
        self.lines.append("iv " + h(channel.iv))

    def drive(self, sector, channel):
        self.lines.append(("drive ", sector))
        self.lines.append("iv " + h(channel.iv))

    def done(self):
        self.lines.append("end")
        OUTPUT.append(self.lines)


OUTPUT = []


def flush_output():
    for lines in OUTPUT:
        for line in lines:
            if isinstance(line, tuple):
                sector = line[1]
                line = line[0] + h(sector if isinstance(sector, bytes) else sector.result())
            print(line)


def private_bytes(value):
    return value.to_bytes((value.bit_length() + 7) // 8, "big")


def first_power_below(base, start):
    """Smallest exponent from start whose power of base has a zero leading byte."""
    exponent, value = start, pow(base, start, P)
    while value >> 1016:
        exponent, value = exponent + 1, value * base % P
    return exponent


def find_private_with_short_public(start):
    return first_power_below(G, start)


def find_drive_private_with_short_secret(host_private, start):
    return first_power_below(pow(G, host_private, P), start)


def authenticate(w, secrets, ch, phrase, drive_phrase, host_private, drive_private, host_nonce, drive_nonce,
                 reply_command=KEY_EXCHANGE_REPLY, reply_inner=None, drive_public=None, confirm_reply=True):
    """One key agreement; returns True when the host ends with the new keys."""
    w.param("pass_phrase", phrase)
    w.param("host_private", private_bytes(host_private))
    w.param("host_nonce", host_nonce)
    k1, k2 = base_keys(secrets, phrase)
    ch.cipher_key, ch.mac_key = None, k2
    host_public = pow(G, host_private, P)
    w.param("host_public", num128(host_public))
    w.host(ch.seal(KEY_EXCHANGE, num128(host_public) + host_nonce), ch)

    # The drive answers under the base MAC key of the phrase it holds.
    d1, d2 = base_keys(secrets, drive_phrase)
    if drive_public is None:
        drive_public = pow(G, drive_private, P)
    ch.mac_key = d2
    reply = num128(drive_public) + drive_nonce
    if reply_inner is not None:
        reply = reply[:reply_inner - 4]
    w.drive(ch.seal(reply_command, reply, reply_inner), ch)
    if d2 != k2 or reply_command != KEY_EXCHANGE_REPLY or (reply_inner or 148) < 148 \
            or not 1 < drive_public < P - 1:
        return False

    shared = pow(drive_public, host_private, P)
    w.param("shared", num128(shared))
    ch.cipher_key = hmac16(k1, num128(shared))
    ch.mac_key = hmac16(k2, num128(shared))
    w.host(ch.seal(KEY_CONFIRM, host_nonce + drive_nonce), ch)
    if confirm_reply:
        w.drive(ch.seal(KEY_CONFIRM), ch)
    else:
        # Nothing pending on the drive: the mailbox reads back as zeros, which fails the
        # checksum, so the iv stays where it is.
        w.drive(bytes(SECTOR), ch)
    return True


def set_mode(w, ch, mode, answer=None, inner=None):
    w.host(ch.seal(SET_MODE, bytes([mode, 0, 0, 0])), ch)
    answer = mode if answer is None else answer
    w.drive(ch.seal(MODE_REPLY, bytes([answer]) if inner != 4 else b"", inner), ch)


def change_pass_phrase(w, ch, new_phrase, echo=None):
    w.param("new_pass_phrase", new_phrase)
    w.host(ch.seal(NEW_PASS_PHRASE, new_phrase), ch)
    old = (ch.cipher_key, ch.mac_key)
    ch.cipher_key = hmac16(new_phrase, old[0])
    ch.mac_key = hmac16(new_phrase, old[1])
    w.drive(ch.seal(PASS_PHRASE_ECHO, new_phrase if echo is None else echo), ch)
    if echo is None or echo == new_phrase:
        w.host(ch.seal(PASS_PHRASE_COMMIT), ch)
        w.drive(ch.seal(PASS_PHRASE_COMMIT), ch)
        return
    ch.cipher_key, ch.mac_key = old
    w.host(ch.seal(ABORT), ch)
    w.drive(ch.seal(ABORT), ch)


def main():
    secrets = read_secrets(sys.argv[1])
    phrase = "Paß phräse".encode("latin-1")
    new_phrase = "Grüße, Øle!".encode("latin-1")
    host_private = int("5f3a0c7e19d2b4a6" * 8, 16)
    drive_private = int("2b7e151628aed2a6" * 8, 16)
    host_nonce = bytes(range(0x10, 0x20))
    drive_nonce = bytes(range(0xA0, 0xB0))
    common = dict(host_private=host_private, drive_private=drive_private, host_nonce=host_nonce,
                  drive_nonce=drive_nonce)

    # Authentication, a mode, a pass phrase change, a mode under the new keys, release.
    w, ch = Writer("full"), Channel()
    assert authenticate(w, secrets, ch, phrase, phrase, **common)
    set_mode(w, ch, 1)
    change_pass_phrase(w, ch, new_phrase)
    set_mode(w, ch, 0)
    w.host(ch.seal(RELEASE), ch)
    w.done()

    # Empty pass phrase, and a host public value whose leading byte is zero.
    w, ch = Writer("zero-public"), Channel()
    x = find_private_with_short_public(1 << 100)
    assert authenticate(w, secrets, ch, b"", b"", **dict(common, host_private=x))
    set_mode(w, ch, 1)
    w.done()

    # A shared secret whose leading byte is zero.
    w, ch = Writer("zero-secret"), Channel()
    y = find_drive_private_with_short_secret(host_private, 1 << 100)
    assert authenticate(w, secrets, ch, b"KoRun", b"KoRun", **dict(common, drive_private=y))
    set_mode(w, ch, 0)
    w.done()

    # No answer to the confirmation: authentication still stands.
    w, ch = Writer("confirm-unanswered"), Channel()
    assert authenticate(w, secrets, ch, phrase, phrase, confirm_reply=False, **common)
    set_mode(w, ch, 1)
    w.done()

    # The echo of a pass phrase change differs in one byte: the old keys come back.
    w, ch = Writer("echo-wrong"), Channel()
    assert authenticate(w, secrets, ch, phrase, phrase, **common)
    wrong = bytearray(new_phrase)
    wrong[3] ^= 0x01
    change_pass_phrase(w, ch, new_phrase, echo=bytes(wrong))
    set_mode(w, ch, 1)
    w.done()

    # A pass phrase longer than 65535 bytes is taken in full, not cut to 16 bits.
    w, ch = Writer("long-phrase"), Channel()
    long_phrase = b"A" * 65536 + b"B"
    assert authenticate(w, secrets, ch, long_phrase, long_phrase, **common)
    set_mode(w, ch, 1)
    w.done()

    # Replies the key agreement must refuse.
    refusals = [
        ("wrong-pass", dict(drive_phrase=b"KoRun")),
        ("kx-wrong-command", dict(reply_command=PASS_PHRASE_ECHO)),
        ("kx-short", dict(reply_inner=147)),
        ("kx-public-zero", dict(drive_public=0)),
        ("kx-public-one", dict(drive_public=1)),
        ("kx-public-p-minus-1", dict(drive_public=P - 1)),
        ("kx-public-p", dict(drive_public=P)),
    ]
    for name, tweak in refusals:
        w, ch = Writer(name), Channel()
        args = dict(common, drive_phrase=phrase)
        args.update(tweak)
        assert not authenticate(w, secrets, ch, phrase, **args)
        w.done()

    # Mode replies the host must refuse, under working keys.
    for name, answer, inner in (("mode-refused", 0, None), ("mode-short", None, 4)):
        w, ch = Writer(name), Channel()
        assert authenticate(w, secrets, ch, phrase, phrase, **common)
        set_mode(w, ch, 1, answer=answer, inner=inner)
        w.done()


if __name__ == "__main__":
    main()
    flush_output()
