#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus beside this file, in corpus/.

Each seed is: a flags byte, a name length, the name, then the file's content.
Flags: 1, no argument; 2, 4 and 6, a file, a symlink to the input or a folder
at the output's name beforehand.
"""
import pathlib
import struct

here = pathlib.Path(__file__).parent / "corpus"
here.mkdir(exist_ok=True)


def seed(flags, name, content):
    return bytes([flags, len(name)]) + name + content


def snd(declared, data, rate=11025, bits=8, channels=1):
    return struct.pack("<7I", 0, 0, declared, rate, bits, channels, 0) + data


seeds = {
    "plain": seed(0, b"DOOR.SND", snd(8, bytes(range(8)))),
    "padded": seed(0, b"DOOR.SND", snd(40, b"abc")),
    "surplus": seed(2, b"door.snd", snd(2, b"abcdef")),
    "short_header": seed(0, b"DOOR.SND", b"\x01\x02\x03"),
    "same_file": seed(0, b"DOOR.raw", snd(4, b"abcd")),
    "no_dot": seed(0, b"DOOR", snd(1, b"z", 44100, 16, 2)),
    "percent": seed(0, b"%s%n.SND", snd(0, b"")),
    "usage": seed(1, b"", b""),
    "output_links_to_input": seed(4, b"DOOR.SND", snd(4, b"abcd")),
    "output_is_folder": seed(6, b"DOOR.SND", snd(4, b"abcd")),
}
for name, data in seeds.items():
    (here / name).write_bytes(data)
