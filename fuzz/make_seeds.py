#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target (fuzz/corpus/<target>/).

Each seed is small and named for the case it starts the fuzzer from; the
byte layouts follow the input decoding of the fuzz_<target>.cpp files.
Run from anywhere: python3 fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def code_table_seeds():
    header = u32(4410) + u32(0x11223344) + u32(0xFFFFFFFF) + u32(7)
    two_byte = b"".join(bytes([0xB0 + (k // 94) % 72, 0xA1 + k % 94]) for k in range(4399))
    digits = b"0123456789X"
    valid = header + two_byte + digits
    write("code_table", "valid", valid)
    mixed = header + bytes([0x30, 0xB0, 0xA1, 0x41, 0x80, 0x81, 0x42]) + bytes([0x41]) * 4405
    write("code_table", "mixed-lead-bytes", mixed)
    write("code_table", "trailing-bytes", valid + b"\xff\x00\x81")
    write("code_table", "count-4409", u32(4409) + valid[4:])
    write("code_table", "count-4411", u32(4411) + valid[4:])
    write("code_table", "header-cut", valid[:11])
    write("code_table", "last-entry-cut", valid[:-1])
    write("code_table", "lead-byte-at-end", header + bytes([0x41]) * 4409 + b"\x81")
    write("code_table", "empty", b"")


def model_seeds():
    # mode byte (size change), then patches of 10 bytes:
    # field, index (u32), value kind, raw (u32).
    def patch(field, index, kind, raw=0):
        return bytes([field]) + u32(index) + bytes([kind]) + u32(raw)

    write("model_file", "unchanged", b"\x00")
    write("model_file", "one-byte-short", b"\x02\x01")
    write("model_file", "cut-inside-axes", b"\x01" + u32(19879084 - 2400000))
    write("model_file", "empty-file", b"\x01" + u32(19879084))
    write("model_file", "extended", b"\x03" + u16(4096))
    write("model_file", "nan-divisor", b"\x00" + patch(4, 0, 0))
    write("model_file", "zero-divisor", b"\x00" + patch(4, 0, 6))
    write("model_file", "infinite-means", b"\x00" + patch(1, 120 * 5 + 3, 1) + patch(1, 77, 2))
    write("model_file", "huge-projection", b"\x00" + patch(0, 1000, 3) + patch(0, 1001, 4))
    write("model_file", "nan-coefficients",
          b"\x00" + b"".join(patch(3, 33 * c + 32, 0) for c in range(0, 40, 3)))
    write("model_file", "raw-axes", b"\x00" + patch(2, 12345, 9, 0x80) + patch(2, 12346, 9, 0x7F))


def recognition_seeds():
    # mode: bits 0-1 box kind (0 fitted, 1 width/height off, 2 raw),
    # bits 2-4 range (0 chinese, 1 number, 2 surname, 3 raw, 4+ small),
    # 0x20 null page, 0x40 null record, 0x80 null result; then two
    # reserved words.
    reserved = u32(0xDEADBEEF) + u32(0x01234567)

    def fitted(mode, w, h, margins=(1, 2, 3, 0), extra=b""):
        return bytes([mode]) + reserved + u16(w - 1) + u16(h - 1) + bytes(margins) + extra

    ink = bytes((i * 73 + (i // 7) * 29) % 256 for i in range(257))
    for w, h in [(1, 1), (10, 3), (14, 12), (19, 15), (24, 20), (64, 48), (99, 99), (100, 60),
                 (149, 149), (150, 40), (300, 300)]:
        write("recognition", "fitted-%dx%d" % (w, h), fitted(0, w, h, extra=ink))
    write("recognition", "flush-with-page", fitted(0, 24, 30, margins=(0, 0, 0, 0), extra=ink))
    write("recognition", "flat", fitted(0, 30, 30, extra=b"\x80"))
    write("recognition", "number-range", fitted(1 << 2, 30, 30, extra=ink))
    write("recognition", "surname-range", fitted(2 << 2, 30, 30, extra=ink))
    write("recognition", "range-inverted", fitted(3 << 2, 30, 30, extra=u32(20) + u32(3) + ink))
    write("recognition", "range-beyond", fitted(3 << 2, 30, 30, extra=u32(4400) + u32(4410) + ink))
    write("recognition", "range-three", fitted(4 << 2, 30, 30, extra=u16(100) + bytes([7]) + ink))
    write("recognition", "width-disagrees", fitted(1, 30, 30, extra=b"\x05\x00" + ink))
    write("recognition", "height-negative", fitted(1, 3, 3, extra=b"\x00\xfa" + ink))
    write("recognition", "null-page", fitted(0x20, 30, 30, extra=ink))
    write("recognition", "null-record", fitted(0x40, 30, 30, extra=ink))
    write("recognition", "null-result", fitted(0x80, 30, 30, extra=ink))

    def raw(top, bottom, left, right, width, height):
        return bytes([2]) + reserved + b"".join(u32(v) for v in (top, bottom, left, right, width, height))

    big = 0x7FFFFFFF
    low = -0x80000000
    write("recognition", "raw-overflowing-width", raw(0, 5, low, big, -1, 5))
    write("recognition", "raw-overflowing-height", raw(low, big, 0, 5, 5, -1))
    write("recognition", "raw-negative", raw(-4, 4, -4, 4, 8, 8))
    write("recognition", "raw-empty", raw(3, 3, 3, 3, 0, 0))
    write("recognition", "raw-inverted", raw(6, 2, 6, 2, -4, -4))
    write("recognition", "raw-enormous", raw(0, big, 0, big, big, big))
    write("recognition", "raw-inside-page", raw(1, 7, 2, 8, 6, 6) + ink)


if __name__ == "__main__":
    code_table_seeds()
    model_seeds()
    recognition_seeds()
