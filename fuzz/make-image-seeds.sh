#!/usr/bin/env bash
# Remakes the image seeds of fuzz/corpus/image_* and the photo seeds of fuzz/corpus/exif with vips
# (libvips-tools) and python3: tiny images in each layout the decoders take different paths for
# (baseline and progressive JPEG, grey and colour; plain, interlaced, palette, 16-bit and
# alpha PNG; GIF; lossy, lossless and alpha WebP), and EXIF blocks written here by hand.
set -euo pipefail
cd "$(dirname "$0")/corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

vips gaussnoise "$tmp/n.v" 16 12 --mean 128 --sigma 50 --seed 7
vips cast "$tmp/n.v" "$tmp/g.v" uchar
vips bandjoin "$tmp/g.v $tmp/g.v $tmp/g.v" "$tmp/c0.v"
vips copy "$tmp/c0.v" "$tmp/rgb.v" --interpretation srgb
vips bandjoin "$tmp/rgb.v $tmp/g.v" "$tmp/rgba.v"
vips linear "$tmp/rgb.v" "$tmp/l16.v" 257 0 --uchar=false
vips cast "$tmp/l16.v" "$tmp/c16.v" ushort
vips copy "$tmp/c16.v" "$tmp/rgb16.v" --interpretation rgb16

mkdir -p image_jpeg image_png image_gif image_webp exif
vips jpegsave "$tmp/rgb.v" image_jpeg/baseline.jpg --Q 40 --strip
vips jpegsave "$tmp/rgb.v" image_jpeg/progressive.jpg --Q 40 --strip --interlace
vips jpegsave "$tmp/g.v" image_jpeg/grey.jpg --Q 40 --strip
vips jpegsave "$tmp/rgb.v" image_jpeg/subsample-off.jpg --Q 40 --strip --subsample-mode off
vips pngsave "$tmp/rgb.v" image_png/rgb.png --strip
vips pngsave "$tmp/rgba.v" image_png/rgba-interlaced.png --strip --interlace
vips pngsave "$tmp/rgb.v" image_png/palette.png --strip --palette --colours 4
vips pngsave "$tmp/g.v" image_png/grey.png --strip
vips pngsave "$tmp/rgb16.v" image_png/rgb16.png --strip --bitdepth 16
vips gifsave "$tmp/rgb.v" image_gif/rgb.gif
vips gifsave "$tmp/rgba.v" image_gif/alpha.gif
vips webpsave "$tmp/rgb.v" image_webp/lossy.webp --Q 40 --strip
vips webpsave "$tmp/rgb.v" image_webp/lossless.webp --lossless --strip
vips webpsave "$tmp/rgba.v" image_webp/alpha.webp --Q 40 --strip

# EXIF: a JPEG whose APP1 segment holds make, model and capture time with its offset; a TIFF
# (the layout of DNG, CR2, NEF) with the same in IFD0; a HEIC's first box.
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]

def tiff(big_endian):
    e = '>' if big_endian else '<'
    ascii_tags = [(0x010F, b'Canon\0'), (0x0110, b'EOS R6\0'), (0x0132, b'2026:03:14 09:15:02\0')]
    exif_tags = [(0x9003, b'2026:03:14 09:15:02\0'), (0x9011, b'+09:00\0')]
    # IFD0 at 8, then the Exif IFD, then the strings.
    n0 = len(ascii_tags) + 1
    ifd0_size = 2 + 12 * n0 + 4
    exif_off = 8 + ifd0_size
    exif_size = 2 + 12 * len(exif_tags) + 4
    data_off = exif_off + exif_size
    blobs = b''
    def entries(tags):
        nonlocal blobs
        out = b''
        for tag, val in tags:
            if len(val) <= 4:
                out += struct.pack(e + 'HHI4s', tag, 2, len(val), val.ljust(4, b'\0'))
            else:
                out += struct.pack(e + 'HHII', tag, 2, len(val), data_off + len(blobs))
                blobs += val
        return out
    head = (b'MM\0*' if big_endian else b'II*\0') + struct.pack(e + 'I', 8)
    ifd0 = struct.pack(e + 'H', n0) + entries(ascii_tags) + struct.pack(e + 'HHII', 0x8769, 4, 1, exif_off) + struct.pack(e + 'I', 0)
    exif = struct.pack(e + 'H', len(exif_tags)) + entries(exif_tags) + struct.pack(e + 'I', 0)
    return head + ifd0 + exif + blobs

jpeg = open('image_jpeg/baseline.jpg', 'rb').read()
block = b'Exif\0\0' + tiff(False)
app1 = b'\xff\xe1' + struct.pack('>H', len(block) + 2) + block
open('exif/photo.jpg', 'wb').write(jpeg[:2] + app1 + jpeg[2:])
open('exif/raw-be.tif', 'wb').write(tiff(True))
open('exif/heic-head.heic', 'wb').write(struct.pack('>I', 24) + b'ftypheic' + b'\0\0\0\0' + b'mif1heic')
PY
