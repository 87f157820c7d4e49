#!/usr/bin/env python3
"""png2ico.py <png> <ico>: wraps one PNG image in an icon file (Windows reads
PNG-compressed icon images), so the programs' icon is the committed logo itself."""
import struct
import sys

png = open(sys.argv[1], 'rb').read()
if png[:8] != b'\x89PNG\r\n\x1a\n':
    sys.exit(f'{sys.argv[1]}: not a PNG file')
width, height = struct.unpack('>II', png[16:24])
header = struct.pack('<HHH', 0, 1, 1)
entry = struct.pack('<BBBBHHII', width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
with open(sys.argv[2], 'wb') as out:
    out.write(header + entry + png)
