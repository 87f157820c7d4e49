#!/usr/bin/env python3
"""sampleicon.py <ico> <rrggbb>: an icon file of seven 32-bit images (16 to 256 pixels,
as a client's icon has them), each of one colour, told apart by a shade per size."""
import struct
import sys

path, colour = sys.argv[1], bytes.fromhex(sys.argv[2])
images = []
for index, size in enumerate((16, 24, 32, 48, 64, 128, 256)):
    pixel = bytes((colour[2], colour[1], (colour[0] + index) % 256, 0xff))  # BGRA
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask = b'\0' * (((size + 31) // 32) * 4 * size)
    images.append((size, header + pixel * size * size + mask))
out = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, data in images:
    out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(path, 'wb') as file:
    file.write(out + b''.join(data for _, data in images))
