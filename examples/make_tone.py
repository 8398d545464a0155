#!/usr/bin/env python3
"""Writes TONE.SND: one second of a 440 Hz tone, 8-bit unsigned mono at 11025 Hz.

The header is seven little-endian 32-bit words: two unused, the data length in
bytes, the sample rate, the bits per sample, the channel count, one unused.
"""
import math
import pathlib
import struct

RATE = 11025
BITS = 8
CHANNELS = 1
FREQUENCY = 440

samples = bytes(
    round(128 + 96 * math.sin(2 * math.pi * FREQUENCY * n / RATE)) for n in range(RATE)
)
header = struct.pack("<7I", 0, 0, len(samples), RATE, BITS, CHANNELS, 0)
pathlib.Path(__file__).with_name("TONE.SND").write_bytes(header + samples)
