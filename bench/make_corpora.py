#!/usr/bin/python3
"""Builds the benchmark corpora under DIR, the same bytes on every run:

  small/          20,000 source-like text files of 1-20 KiB in 200 folders
  photos/         about 210 MB of JPEG and PNG images, photo-like, 1-4 MB each
  video/          3 H.264 MP4 videos of 50-120 MB, 1080p at a phone's bitrate
  heic/           24 HEIC photos made from the JPEGs of photos/ (made first)
  portraits/      30 JPEGs at quality 92, 0.3-1.6 MB each, a subject in focus
                  before a smooth background, as phones take them (26 MB)
  linux/          the fs, kernel, include and Documentation trees of Linux
                  6.1 from Debian's linux-source-6.1 package (17,420 files of
                  every size, 139 MB), a real source tree
  compressible/   one text-like file of 256 MiB
  incompressible/ 4 random files, 500 MiB in all (the worst case for pack)
  media/          random bytes in 215 MB of files named and sized as photos
                  (2-6 MB) and WebP images (0.1-0.9 MB): nothing to compress
  huge/           one 2 GiB file (sparse zeros), for peak memory
  many/           100,000 files of 0-255 bytes in 1,000 folders, for peak memory

Made only when named (bench/costs.sh), for the cost per entry:
  million/        1,000,000 files of 0-31 bytes in 10,000 folders
  longnames/      100,000 files of 0-255 bytes with 250-byte names, 1,000 folders
  deep250/ deep500/ deep1000/ deep2000/
                  a chain of that many folders named "d", each holding four
                  files of 0-255 bytes (five entries a level)

Usage: make_corpora.py [--quick] DIR [NAME...]   (default: all but those)
--quick makes small, photos, portraits, video and heic about 16 times smaller,
and linux only its kernel tree, for a smoke run.
A corpus already complete (its DIR/.NAME.done marker names the same recipe)
is kept as is.
"""

import os
import random
import shutil
import sys
import zlib

SHRINK = 1  # 16 with --quick

WORDS = ("int return if else for while struct const static void char size_t "
         "buffer length offset count error value result name path entry file "
         "folder archive header record stream read write open close next "
         "first last index table state token begin end data bytes").split()


def text_lines(rng, n):
    lines = []
    for _ in range(n):
        indent = "    " * rng.randrange(4)
        words = rng.choices(WORDS, k=rng.randrange(2, 12))
        tail = rng.choice((";", " {", "", " }", ");", f" = {rng.randrange(1 << 16)};"))
        lines.append(indent + " ".join(words) + tail + "\n")
    return "".join(lines)


def make_small(root):
    rng = random.Random(1)
    for d in range(200 // SHRINK):
        folder = os.path.join(root, f"module{d:03}")
        os.makedirs(folder)
        for f in range(100):
            size = rng.randrange(1024, 20 * 1024 + 1)
            body = text_lines(rng, size // 30 + 1).encode()[:size]
            with open(os.path.join(folder, f"file{f:03}.c"), "wb") as out:
                out.write(body)


def make_incompressible(root):
    rng = random.Random(2)
    os.makedirs(root)
    for i in range(4):
        with open(os.path.join(root, f"random{i}.bin"), "wb") as out:
            for _ in range(125 // SHRINK):
                out.write(rng.randbytes(1 << 20))


def make_media(root):
    # Camera photos and WebP images as far as DEFLATE can tell: bytes it
    # cannot shrink, in files of a photo's and a web image's sizes. Every
    # block is stored, so the main thread's reading and writing is all the
    # work there is: the case where more workers could only get in its way.
    rng = random.Random(8)
    os.makedirs(root)
    total, i = 0, 0
    while total < (212_000_000 // SHRINK):
        photo = i % 3 != 2
        size = rng.randrange(2_000_000, 6_000_000) if photo else rng.randrange(100_000, 900_000)
        with open(os.path.join(root, f"IMG_{i:04}.{'jpg' if photo else 'webp'}"), "wb") as out:
            out.write(rng.randbytes(size))
        total += size
        i += 1


def make_compressible(root):
    rng = random.Random(3)
    os.makedirs(root)
    # 16 distinct MiB of text, repeated: DEFLATE sees 32 KiB back, so the
    # repetition does not make it any easier to compress.
    blocks = [text_lines(rng, 40_000).encode()[:1 << 20] for _ in range(16)]
    with open(os.path.join(root, "log.txt"), "wb") as out:
        for i in range(256 // SHRINK):
            out.write(blocks[i % 16])


def make_photos(root):
    # Pillow is imported here so that the other corpora do not need it.
    from PIL import Image
    rng = random.Random(5)
    os.makedirs(root)
    for i in range(130 // SHRINK):
        w, h = rng.choice(((3000, 2000), (2400, 1600), (1600, 1200)))
        # Smooth shapes from a coarse random picture scaled up, with fine
        # grain on top: JPEG leaves DEFLATE about as little to gain as on
        # camera pictures, and PNG's own DEFLATE leaves it nothing.
        coarse = Image.frombytes("RGB", (w // 40, h // 40), rng.randbytes(3 * (w // 40) * (h // 40)))
        picture = coarse.resize((w, h), Image.BICUBIC)
        grain = Image.frombytes("RGB", (w, h), rng.randbytes(3 * w * h))
        picture = Image.blend(picture, grain, 0.14)
        if i % 10 == 9:
            picture.resize((w // 2, h // 2)).save(os.path.join(root, f"IMG_{i:04}.png"), optimize=False)
        else:
            picture.save(os.path.join(root, f"IMG_{i:04}.jpg"), quality=92)


def make_portraits(root):
    # A subject in focus before a background out of focus, as most phone
    # photos are: large smooth shapes behind, finer ones with noise in front,
    # in a few related colours, the noise mostly in brightness. A phone's
    # noise reduction leaves its smooth areas without grain, and JPEG codes
    # them as short runs that come back kilobytes later: a match search
    # saves 2 % there, Huffman codes alone a third of that.
    from PIL import Image, ImageDraw, ImageFilter, ImageOps
    rng = random.Random(7)
    os.makedirs(root)

    def shapes(w, h, scale, grain, chroma):
        cw, ch = max(2, w // scale), max(2, h // scale)
        grey = Image.frombytes("L", (cw, ch), rng.randbytes(cw * ch)).resize((w, h), Image.BICUBIC)
        dark, mid, light = (tuple(rng.randrange(lo, hi) for _ in range(3))
                            for lo, hi in ((0, 90), (60, 190), (150, 256)))
        picture = ImageOps.colorize(grey, dark, light, mid=mid)
        noise = Image.frombytes("L", (w, h), rng.randbytes(w * h)).convert("RGB")
        picture = Image.blend(picture, noise, grain)
        return Image.blend(picture, Image.frombytes("RGB", (w, h), rng.randbytes(3 * w * h)), chroma)

    for i in range(30 // SHRINK):
        w, h = rng.choice(((4032, 3024), (3000, 2000), (2400, 1600)))
        background = shapes(w, h, rng.randrange(100, 400), 0.0, 0.0)
        subject = shapes(w, h, rng.randrange(10, 40), rng.uniform(0.06, 0.2), 0.03)
        mask = Image.new("L", (w, h), 0)
        x, y = rng.uniform(0.2, 0.8) * w, rng.uniform(0.3, 0.8) * h
        rx, ry = rng.uniform(0.1, 0.3) * w, rng.uniform(0.15, 0.4) * h
        ImageDraw.Draw(mask).ellipse((x - rx, y - ry, x + rx, y + ry), fill=255)
        mask = mask.filter(ImageFilter.GaussianBlur(w // 200))
        Image.composite(subject, background, mask).save(os.path.join(root, f"IMG_{i:04}.jpg"), quality=92)


LINUX_SOURCE = "/usr/src/linux-source-6.1.tar.xz"


def make_linux(root):
    # Four trees of a real source tree, of very mixed sizes: from a few bytes
    # of header to the largest C files and documents. What pack refuses is
    # left out: its few symbolic links, names Windows reserves for devices
    # (aux.h) and names that differ from a sibling's only in case
    # (xt_MARK.h beside xt_mark.h: the later one in byte order goes).
    import subprocess
    os.makedirs(root)
    trees = ("fs", "kernel", "include", "Documentation") if SHRINK == 1 else ("kernel",)
    subprocess.run(["tar", "-xJf", LINUX_SOURCE, "-C", root, "--strip-components=1"] +
                   [f"linux-source-6.1/{tree}" for tree in trees], check=True)
    reserved = {"CON", "PRN", "AUX", "NUL"} | {f"{d}{n}" for d in ("COM", "LPT") for n in range(1, 10)}
    for folder, folders, files in os.walk(root):
        seen = set()
        for name in sorted(folders + files):
            path = os.path.join(folder, name)
            key = name.casefold()
            if os.path.islink(path) or name.split(".")[0].upper() in reserved or key in seen:
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
                if name in folders:
                    folders.remove(name)
            seen.add(key)


def make_video(root):
    # ffmpeg's moving test picture with fine grain over it, coded the way a
    # phone records: about 18 Mbit/s at 1080p, 30 frames a second, with
    # arithmetic coding (CABAC) as phones use it. Without the grain the
    # encoder would have almost nothing to code; the fastest preset without
    # CABAC leaves a few % that no phone's video has.
    import subprocess
    os.makedirs(root)
    for i, seconds in enumerate((30, 40, 50)):
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                        "-i", f"testsrc2=size=1920x1080:rate=30:duration={max(1, seconds // SHRINK)}",
                        "-vf", f"noise=alls=6:allf=t,hue=H={i}*t", "-c:v", "libx264",
                        "-preset", "ultrafast", "-x264-params", "cabac=1", "-crf", "23", "-pix_fmt", "yuv420p",
                        "-movflags", "+faststart", os.path.join(root, f"IMG_{i:04}.MP4")],
                       check=True)


def make_heic(root):
    # The photos' JPEGs coded again as HEIC, as a phone stores them.
    import subprocess
    photos = os.path.join(os.path.dirname(root), "photos")
    if not os.path.exists(os.path.join(os.path.dirname(root), ".photos.done")):
        make_corpus(os.path.dirname(root), "photos")
    os.makedirs(root)
    jpegs = sorted(f for f in os.listdir(photos) if f.endswith(".jpg"))[:24 // SHRINK]
    for name in jpegs:
        # The fastest preset: a phone's hardware coder is fast too, and the
        # slower ones take minutes a picture on a loaded machine.
        subprocess.run(["heif-enc", "--quality", "80", "-p", "preset=ultrafast", "-o",
                        os.path.join(root, name[:-4] + ".HEIC"), os.path.join(photos, name)],
                       check=True, stdout=subprocess.DEVNULL)


def make_huge(root):
    os.makedirs(root)
    with open(os.path.join(root, "zeros.bin"), "wb") as out:
        out.truncate(2 << 30)


def make_small_files(root, seed, folders, digits, most):
    """`folders` folders d000... (`digits` wide) of 100 random files each,
    under `most` bytes."""
    rng = random.Random(seed)
    for d in range(folders):
        folder = os.path.join(root, f"d{d:0{digits}}")
        os.makedirs(folder)
        for f in range(100):
            with open(os.path.join(folder, f"f{f:02}.txt"), "wb") as out:
                out.write(rng.randbytes(rng.randrange(most)))


def make_many(root):
    make_small_files(root, 4, 1000, 3, 256)


def make_million(root):
    make_small_files(root, 5, 10000, 4, 32)


def make_longnames(root):
    rng = random.Random(6)
    for d in range(1000):
        folder = os.path.join(root, f"d{d:03}")
        os.makedirs(folder)
        for f in range(100):
            name = f"{f:02}-" + "n" * 243 + ".txt"  # 250 bytes
            with open(os.path.join(folder, name), "wb") as out:
                out.write(rng.randbytes(rng.randrange(256)))


def make_deep(depth):
    def make(root):
        rng = random.Random(depth)
        os.makedirs(root)
        fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        # Through descriptors: the paths need not fit the system's limit.
        for _ in range(depth):
            os.mkdir("d", dir_fd=fd)
            for f in range(4):
                out = os.open(f"f{f}.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
                os.write(out, rng.randbytes(rng.randrange(256)))
                os.close(out)
            inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        os.close(fd)
    return make


CORPORA = {
    "small": make_small,
    "photos": make_photos,
    "video": make_video,
    "heic": make_heic,
    "portraits": make_portraits,
    "linux": make_linux,
    "compressible": make_compressible,
    "incompressible": make_incompressible,
    "media": make_media,
    "huge": make_huge,
    "many": make_many,
}
DEFAULT = list(CORPORA)
CORPORA.update({
    "million": make_million,
    "longnames": make_longnames,
    "deep250": make_deep(250),
    "deep500": make_deep(500),
    "deep1000": make_deep(1000),
    "deep2000": make_deep(2000),
})


def main():
    global SHRINK
    args = sys.argv[1:]
    if args[:1] == ["--quick"]:
        SHRINK = 16
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    base = args[0]
    names = args[1:] or DEFAULT
    os.makedirs(base, exist_ok=True)
    for name in names:
        make_corpus(base, name)


def make_corpus(base, name):
    done = os.path.join(base, f".{name}.done")
    # The recipe's own source and the shrink factor: a changed recipe
    # makes the corpus again.
    recipe = f"{zlib.crc32(CORPORA[name].__code__.co_code):08x} {SHRINK}\n"
    if os.path.exists(done) and open(done).read() == recipe:
        return
    root = os.path.join(base, name)
    shutil.rmtree(root, ignore_errors=True)
    print(f"making {root}", file=sys.stderr)
    CORPORA[name](root)
    with open(done, "w") as marker:
        marker.write(recipe)


if __name__ == "__main__":
    main()
