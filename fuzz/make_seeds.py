#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into fuzz/corpus/<target>/seed-*.

The seeds are the file texts, worked records and incoming messages of the
tests' tables (the reading rule's cases, the loader's and the kit tool's
files, the whole runs' kits, the worked and malformed records, the layer's
message cuts and the reply capture's cases). Inputs kept from findings are
named regression-* or finding-* and are left alone.
    fuzz/make_seeds.py
"""
import hashlib
import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def record(payload):
    """A sound record: big-endian length, payload, little-endian checksum."""
    length = len(payload) + 2
    checksum = (-sum(payload)) & 0xFFFF
    return bytes([length >> 8, length & 0xFF]) + bytes(payload) + bytes([checksum & 0xFF, checksum >> 8])


def as_text(data, per_line=32, crlf=True):
    """Bytes as a kit file's text, as the kit tool packs them."""
    end = "\r\n" if crlf else "\n"
    lines = [" ".join("%02X" % b for b in data[i:i + per_line]) for i in range(0, len(data), per_line)]
    return (end.join(lines) + end).encode() if lines else b""


def kit_texts():
    texts = [
        # The reading rule's cases.
        b"0A 1B", b"0A1B", b"ABC DE", b"f", b"0x1F", b"0x0A0B", b"0A0x0B", b"-1", b"-FF", b"-0x10", b"+7",
        b"00x1", b"12 G4", b"5 - 3", b"-0A", b"+00", b"0X1f fF", b"+0xF -0xF", b"0A 0x", b"0x 1F", b"0x\n1F",
        b"0xG", b"-0x", b"-", b"1 +", b"+ 1", b"\t0A\v1B\f2C\r3D\n 4E", b"0A\r\n1B\r\n\r\n2C\r\n",
        b"\xEF\xBB\xBF0A", b"0A\x1A0B", b"\x1A", b"0A\x010B", b"", b" \r\n\t", b"1G", b"12G", b"0 ", b"0\n",
        b"0x1-", b"0x\r", b" -Z", b"\xFF", b"  ", b"-F0", b"-0", b"0",
        # The loader's, the kit tool's and the whole runs' files.
        b"00 04\r\n12 34\r\nBA FF\r\n", b"00 02 00 00", b"00 04 12 34 BA FF\r\n00 05 01 02 03 FA FF\r\n",
        b"00 04 12 34 BA FF 00 04 12 35 BA FF", b"00 04 12 34 BA FF 00 00 00 00", b"00 09 12 34 BA FF",
        b"00 02 00 00 00", b"00 04 12 34 BA FF G4 00 04 12 34 BA FF", b"00 04 12 34 BA FF - ",
        b"00 04 12 34 BA FF 0x", b"00 04 12 34 BA FF \xEF\xBB\xBF", b"00 04 12 34 BA FE",
        b"00 02 00 00\n00 04 12 34 FF BA\n00 02 00 00\n", b"00 02 00 00\n00 04 12 35 BA FF\n", b"00 00 00 00",
        b"00 01 00 00 00", b"00 04 00 00", b"0x00 0x02 0x00 0x00 stop 00 04", b"<html>404 Not Found</html>\n",
        as_text(record(list(range(256))) * 3),
        as_text(record([0xFF] * 300), crlf=False),
    ]
    # The largest kit (one record of 65535 bytes) and one value more than the
    # count holds, side by side without white space to keep them small.
    largest = record([i & 0xFF for i in range(65531)])
    texts.append("".join("%02X" % b for b in largest).encode())
    texts.append(b"00" * 65536)
    return texts


def kit_images():
    wrapping = bytes([0x01, 0x2E]) + bytes([0xFF] * 300) + bytes([0x2C, 0xD5])
    second_bad = bytearray(record([0x10, 0x20]))
    second_bad[-1] ^= 0x01
    third_bad = bytearray(record([0x05]))
    third_bad[-1] ^= 0x01
    return [
        # The worked records.
        bytes([0x00, 0x02, 0x00, 0x00]), bytes([0x00, 0x04, 0x12, 0x34, 0xBA, 0xFF]),
        bytes([0x00, 0x05, 0xFF, 0xFF, 0xFF, 0x03, 0xFD]), bytes([0x00, 0x04, 0x12, 0x34, 0xFF, 0xBA]),
        bytes([0x00, 0x02, 0x01, 0x00]), wrapping,
        # Records that are not well-formed.
        bytes([0x00, 0x00, 0x00, 0x00]), bytes([0x00, 0x01, 0x00, 0x00, 0x00]), bytes([0xFF, 0xFE, 0x00, 0x00]),
        bytes([0xFF, 0xFF, 0x00, 0x00]), bytes([0x00, 0x04, 0x12, 0x34, 0xBA]),
        record([]) + bytes([0x00, 0x10, 0x00, 0x00]), record([]) + bytes([0x00]),
        bytes([0x00, 0x02, 0x01, 0x2E, 0xFF, 0xFD, 0xFF, 0xFE, 0xFF, 0xFF]),
        # Several records; the second of three bad.
        record([1, 2, 3]) + record([]) + record([0x80] * 500), record([0x01]) + bytes(second_bad) + bytes(third_bad),
        record([0x00, 0x7F, 0xFF]) + record([0x42]) + record([]),
        record(list(range(256))) * 40 + record(list(range(88))),
        # One record that fills the largest image.
        record([0xA5] * 65531),
    ]


def hand_over(data, poll=True, close=False, jack=False):
    """One hand-over of the MIDI system as the reply path target reads it."""
    flags = (0x80 if poll else 0) | (0x40 if close else 0) | (0x20 if jack else 0) | (len(data) >> 8)
    return bytes([flags, len(data) & 0xFF]) + bytes(data)


def events(*parts, poll_after_last=True):
    """JACK events, the reader polling after the last."""
    return b"".join(hand_over(part, poll=poll_after_last and i + 1 == len(parts), jack=True)
                    for i, part in enumerate(parts))


def reply_runs():
    long_message = [0xF0] + [0x55] * 298 + [0xF7]
    return [
        # The joiner's cases of JACK events.
        events([0xF0, 0x1A, 0xF7]), events([0xF0, 0x30, 0x31], [0x32], [0x33, 0xF7]),
        events([0xF0], [0xF0, 0x1A, 0xF7]), events([0xF0, 0x30], [0xF8], [0x31, 0xF7]),
        events([0xF0, 0x30], [0x90, 0x40, 0x7F]), events([0x90, 0x40, 0x7F], [0xFE], [0xC0, 0x05]),
        events([0xF0, 0x30]), events([0xF0], [0x30] * 4095, [0x31, 0xF7]),
        events([0xF0, 0x1A, 0xF7], [0xF0, 0x20], [0xF0, 0x15, 0xF7]),
        # The layer's cuts of what RtMidi hands over.
        hand_over([0xF0, 0x1A, 0xF7]), hand_over([0xF0, 0x33]), hand_over([0xF0, 0xF0, 0x1A, 0xF7]),
        hand_over([0xF0, 0x20, 0x21, 0xF0, 0x1A, 0xF7]), hand_over([0xF0, 0x20, 0xF8, 0x21, 0xF7]),
        hand_over([0xF0, 0x20, 0x90, 0x40, 0x7F]), hand_over([0xF0, 0x20, 0xF1, 0x00, 0xF0, 0x1A, 0xF7]),
        hand_over([0x90, 0x40, 0x7F]), hand_over([0xF7, 0xF0, 0x1A, 0xF7]),
        # The reply capture's: two replies before a look, a shorter one after
        # a longer one, a message longer than the buffer, a close between.
        hand_over([0xF0, 0x1A, 0xF7], poll=False) + hand_over([0xF0, 0x20, 0xF7]),
        hand_over([0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7], poll=False) + hand_over([0xF0, 0x77, 0xF7]),
        hand_over(long_message), hand_over(long_message, poll=False) + hand_over([0xF0, 0x1A, 0xF7]),
        b"".join(hand_over([0xF0, status, 0xF7], poll=status % 2 == 0) for status in range(1, 51)),
        hand_over([0xF0, 0x1A, 0xF7], poll=False, close=True) + hand_over([0xF0, 0x15, 0xF7]),
        hand_over([0xF0, 0x1A, 0xF7], poll=False) + hand_over([0xF0], poll=False) + hand_over([0xF0, 0x15, 0xF7]),
        # The device's answers: the model code, the reset code, the statuses.
        hand_over([0xF0, 0x33, 0xF7]) + hand_over([0xF0, 0x15, 0xF7]) + hand_over([0xF0, 0x77, 0xF7]),
        b"".join(hand_over([0xF0, status, 0xF7]) for status in (0x1A, 0x20, 0x21, 0x22, 0x24, 0x25)),
    ]


def write(target, inputs):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for data in inputs:
        (folder / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)
    print("%s: %d seeds" % (target, len(inputs)))


write("kit_text", kit_texts())
write("kit_image", kit_images())
write("reply_path", reply_runs())
