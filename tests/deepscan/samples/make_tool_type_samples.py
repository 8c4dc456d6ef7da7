#!/usr/bin/env python3
"""Writes one small file per shape of the types whose end a carve must find
in the format itself, each made by the Debian tool that users' files come
from, named "<label>.<extension the carver must report>".
Usage: make_tool_type_samples.py OUT_DIR [TYPE ...]
With types given, only the samples of those extensions are made. The
benchmark's makers set QX_SAMPLE_VARIANT to a number: each variant makes
files of other lengths and contents, named with the number in front."""
import gzip
import os
import plistlib
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

OUT = sys.argv[1]
WANTED = set(sys.argv[2:])
WORK = tempfile.mkdtemp(prefix="qx-tool-types-")
V = int(os.environ.get("QX_SAMPLE_VARIANT", "0"))
PREFIX = f"v{V:04d}-" if "QX_SAMPLE_VARIANT" in os.environ else ""


def run(*args, stdin=None, cwd=None):
    subprocess.run(args, check=True, input=stdin, cwd=cwd or WORK,
                   stdout=subprocess.DEVNULL if stdin is None else subprocess.PIPE, stderr=subprocess.PIPE)


def out_path(label, ext):
    return os.path.join(OUT, f"{PREFIX}{label}.{ext}")


def wanted(ext):
    return not WANTED or ext in WANTED


def ffmpeg(*args):
    run("ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args)


def tone(seconds, rate=8000):
    seconds = round(seconds + 0.1 * (V % 7), 2)
    return ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={rate}:duration={seconds}"]


def video(size, seconds, rate=25):
    seconds = round(seconds + 0.1 * (V % 7), 2)
    return ["-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}:duration={seconds}"]


def m2ts():
    # Blu-ray style 192-byte packets as ffmpeg writes them: no registration
    # mark anywhere in the first packets.
    ffmpeg(*video("320x240", 0.4), *tone(0.4, 48000), "-c:v", "libx264", "-preset", "ultrafast",
           "-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1", out_path("h264-ac3", "m2ts"))
    ffmpeg(*video("352x288", 0.4), *tone(0.4, 48000), "-c:v", "mpeg2video", "-c:a", "mp2",
           "-f", "mpegts", "-mpegts_m2ts_mode", "1", out_path("mpeg2-mp2", "m2ts"))


def amr():
    wav = os.path.join(WORK, "speech.wav")
    run("sox", "-n", "-r", "8000", "-c", "1", wav, "synth", str(1.5 + 0.3 * (V % 9)), "sine", f"{300 + V}-900")
    for mode in (0, 7):
        run("sox", wav, "-t", "amr-nb", "-C", str(mode), out_path(f"sox-C{mode}", "amr"))


def flac():
    wav = os.path.join(WORK, "song.wav")
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(1.2 + 0.2 * (V % 9)), "pluck", "C3", "pluck", f"E{3 + V % 3}")
    run("sox", wav, out_path("sox", "flac"))
    png = os.path.join(WORK, "cover.png")
    run("convert", "-size", "64x64", "gradient:red-blue", png)
    ffmpeg("-i", out_path("sox", "flac"), "-i", png, "-map", "0", "-map", "1", "-c", "copy",
           "-disposition:v", "attached_pic", out_path("picture-block", "flac"))


def jks():
    for count in ((2, 12) if V == 0 else (2 + V % 11,)):
        store = out_path(f"keytool-{count}-certificates", "jks")
        for i in range(count):
            key, cert = os.path.join(WORK, f"k{i}.pem"), os.path.join(WORK, f"c{i}.pem")
            run("openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", key, "-out", cert,
                "-days", "30", "-subj", f"/CN=sample {V} {count}-{i}")
            run("keytool", "-importcert", "-noprompt", "-storetype", "JKS", "-keystore", store,
                "-storepass", "changeit", "-alias", f"c{i}", "-file", cert)


def dv():
    ffmpeg(*video("720x576", 0.2), *tone(0.2, 48000), "-c:v", "dvvideo", "-pix_fmt", "yuv420p",
           "-c:a", "pcm_s16le", "-ac", "2", "-f", "dv", out_path("pal-yuv420p", "dv"))
    ffmpeg(*video("720x480", 0.2, "30000/1001"), *tone(0.2, 48000), "-c:v", "dvvideo", "-pix_fmt", "yuv411p",
           "-c:a", "pcm_s16le", "-ac", "2", "-f", "dv", out_path("ntsc-yuv411p", "dv"))


def drawing_ps():
    ps = os.path.join(WORK, "drawing.ps")
    with open(ps, "w") as f:
        f.write(f"%!PS\nnewpath 100 100 moveto 300 {300 + V} lineto 300 100 lineto closepath stroke\n")
        for circle in range(1 + V % 6):
            f.write(f"newpath {200 + circle * 9} 200 {50 + V % 40} 0 360 arc stroke\n")
        f.write("showpage\n")
    return ps


def dxf():
    ps = drawing_ps()
    for driver in ("dxf", "dxf_14", "dxf_s"):
        run("pstoedit", "-q", "-f", driver, ps, out_path(f"pstoedit-{driver.replace('_', '-')}", "dxf"))


def ico():
    for label, sizes, fmt in (("bmp-entries", "16,32,48", "bmp"), ("png-entries", "128,256", "png"),
                              ("256-first", "256,128,48", "png")):
        src = os.path.join(WORK, "icon.png")
        run("convert", "-size", "256x256", "xc:navy", "-fill", "white", "-draw", "circle 128,128 128,40", src)
        run("convert", src, "-define", f"icon:auto-resize={sizes}", "-define", f"icon:format={fmt}",
            out_path(label, "ico"))
    # Icons of one picture: a 32x32 one with a BMP payload as `convert
    # picture.png icon.ico` writes it, a 256x256 one whose payload
    # ImageMagick makes a PNG, and 16x16 and 48x48 ones holding
    # ImageMagick's PNG behind a one-entry directory, as icon editors save
    # them (ImageMagick 6 writes PNG payloads for 256 pixels only).
    src = os.path.join(WORK, "icon.png")
    shade = 40 + 30 * (V % 6)
    run("convert", "-size", "256x256", f"xc:rgb({shade},60,{255 - shade})", "-fill", "yellow",
        "-draw", f"circle 128,128 128,{30 + V % 50}", src)
    run("convert", src, "-resize", "32x32", out_path("single-32-bmp", "ico"))
    run("convert", src, "-define", "icon:auto-resize=256", out_path("single-256-png", "ico"))
    for side in (16, 48):
        png = os.path.join(WORK, f"icon{side}.png")
        run("convert", src, "-resize", f"{side}x{side}", png)
        payload = open(png, "rb").read()
        directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32,
                                                               len(payload), 22)
        with open(out_path(f"single-{side}-png", "ico"), "wb") as f:
            f.write(directory + payload)


# A mupdf script that saves an edit of the document's title as an update
# appended to the file, as viewers save annotations and form fields.
UPDATE_JS = """var doc = new PDFDocument(scriptArgs[0]);
var trailer = doc.getTrailer();
if (!trailer.Info) trailer.Info = doc.addObject({});
trailer.Info.Title = scriptArgs[1];
doc.save(scriptArgs[0], "incremental");
"""


def pdf():
    ps = drawing_ps()
    plain = out_path('gs-pdfwrite', 'pdf')
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", f"-sOutputFile={plain}", ps)
    # Incrementally updated files: more than one "%%EOF", the last one the
    # file's end; one of them linearised first, so its "L" is the length of
    # its first revision only.
    script = os.path.join(WORK, "update.js")
    with open(script, "w") as f:
        f.write(UPDATE_JS)
    updated = out_path("mutool-incremental", "pdf")
    shutil.copy(plain, updated)
    for edit in range(2 + V % 2):
        run("mutool", "run", script, updated, f"edit {edit} of {V}")
    linearised = out_path("qpdf-linearized-mutool-incremental", "pdf")
    run("qpdf", "--linearize", plain, linearised)
    run("mutool", "run", script, linearised, f"edit of {V}")


def eps():
    ps = drawing_ps()
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=eps2write", f"-sOutputFile={out_path('gs-eps2write', 'eps')}", ps)
    png = os.path.join(WORK, "pic.png")
    run("convert", "-size", "48x48", "gradient:green-yellow", png)
    run("convert", png, "EPS2:" + out_path("magick-eps2", "eps"))
    run("convert", png, "EPS3:" + out_path("magick-eps3", "eps"))
    # With a TIFF preview behind the binary header of DOS EPS files, whose
    # section lengths give the end (the preview holds zero bytes).
    run("convert", png, "EPT2:" + out_path("magick-ept2-tiff-preview", "eps"))
    run("convert", png, "EPT3:" + out_path("magick-ept3-tiff-preview", "eps"))


def xz():
    data = os.path.join(WORK, "data.txt")
    with open(data, "w") as f:
        for i in range(4000 + 97 * V):
            f.write(f"line {i} of a text that compresses {i * 7919 % (1000 + V)}\n")
    for label, args in (("1-crc32", ["-1", "-C", "crc32"]), ("6-crc64", ["-6", "-C", "crc64"]),
                        ("9e-sha256", ["-9e", "-C", "sha256"])):
        with open(data, "rb") as source, open(out_path(f"xz-{label}", "tar.xz"), "wb") as target:
            subprocess.run(["xz", "-c", *args], stdin=source, stdout=target, check=True)


def xml():
    root = ElementTree.Element("catalog")
    for i in range(30 + 3 * V):
        item = ElementTree.SubElement(root, "item", id=str(i))
        ElementTree.SubElement(item, "name").text = f"entry {i}"
    raw = os.path.join(WORK, "raw.xml")
    ElementTree.ElementTree(root).write(raw, encoding="UTF-8", xml_declaration=True)
    with open(out_path("elementtree-xmllint", "xml"), "wb") as f:
        subprocess.run(["xmllint", "--format", raw], stdout=f, check=True)


def svg():
    dot = os.path.join(WORK, "graph.dot")
    with open(dot, "w") as f:
        f.write("digraph g { a -> b -> c; a -> c; " + " ".join(f"n{i} -> a;" for i in range(V % 12)) + " }\n")
    run("dot", "-Tsvg", "-o", out_path("graphviz", "svg"), dot)
    png = os.path.join(WORK, "graph.svg")
    shutil.copy(out_path("graphviz", "svg"), png)
    run("rsvg-convert", "-f", "svg", "-o", out_path("rsvg-convert", "svg"), png)


def gpx():
    csv = os.path.join(WORK, "points.csv")
    with open(csv, "w") as f:
        for i in range(12 + V % 40):
            f.write(f"{48.1 + i / 1000:.4f},{11.5 + (i + V) / 1000:.4f},point {i}\n")
    run("gpsbabel", "-i", "csv", "-f", csv, "-o", "gpx,gpxver=1.0", "-F", out_path("gpsbabel-1.0-waypoints", "gpx"))
    run("gpsbabel", "-i", "csv", "-f", csv, "-x", "transform,trk=wpt", "-o", "gpx,gpxver=1.1",
        "-F", out_path("gpsbabel-1.1-track", "gpx"))


def plist():
    with open(out_path("plistlib", "plist"), "wb") as f:
        plistlib.dump({"Name": f"sample {V}", "Items": [{"id": i, "on": i % 2 == 0} for i in range(20 + V)]}, f)


def rtf_html():
    text = os.path.join(WORK, "letter.txt")
    with open(text, "w") as f:
        for i in range(60 + 5 * V):
            f.write(f"Paragraph {i}: a line of a letter that was lost ({V}).\n")
    if wanted("rtf"):
        run("enscript", "-q", "-w", "rtf", "-o", out_path("enscript", "rtf"), text)
    if wanted("html"):
        run("enscript", "-q", "-w", "html", "-o", out_path("enscript", "html"), text)


def ps():
    with open(out_path("groff", "ps"), "wb") as f:
        subprocess.run(["groff", "-Tps"], input=b"A lost page of text.\n" * (30 + 7 * V), stdout=f, check=True)
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ps2write", f"-sOutputFile={out_path('gs-ps2write', 'ps')}",
        drawing_ps())
    # A page as an image of raw deflated bytes (zero bytes among them) after
    # "%%DocumentData: Binary", then the document's %%EOF.
    pdf = os.path.join(WORK, "drawing.pdf")
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", f"-sOutputFile={pdf}", drawing_ps())
    run("mutool", "draw", "-q", "-r", str(20 + V % 30), "-F", "ps", "-o", out_path("mutool-draw", "ps"), pdf)


def rm():
    ffmpeg(*video("176x144", 0.6), *tone(0.6, 8000), "-c:v", "rv10", "-c:a", "real_144", "-ar", "8000", "-ac", "1",
           "-f", "rm", out_path("rv10-real144", "rm"))
    ffmpeg(*video("176x144", 0.6), *tone(0.6, 48000), "-c:v", "rv20", "-c:a", "ac3", "-f", "rm",
           out_path("rv20-ac3", "rm"))


def gz():
    data = os.path.join(WORK, "notes.txt")
    with open(data, "w") as f:
        for i in range(2000 + 131 * V):
            f.write(f"note {i} {i * 104729 % (9973 + V)}\n")
    with open(data, "rb") as source, open(out_path("gzip-n", "gz"), "wb") as target:
        subprocess.run(["gzip", "-n", "-c"], stdin=source, stdout=target, check=True)
    # Only members without a name or time are carved (as Ableton sets): gzip
    # -n writes those.
    with open(data, "rb") as source, open(out_path("gzip-9n", "gz"), "wb") as target:
        subprocess.run(["gzip", "-9", "-n", "-c"], stdin=source, stdout=target, check=True)


def avi():
    # An AVI above 1 GiB, as ffmpeg writes it, goes on after its first RIFF in
    # "AVIX" RIFF chunks, each a "movi" list of frames. The first RIFF here is
    # ffmpeg's own (with its OpenDML headers); the AVIX chunks after it are
    # built small in the same shape, so no gigabyte needs writing.
    first = os.path.join(WORK, "first.avi")
    ffmpeg(*video("64x48", 0.4), "-c:v", "mjpeg", "-f", "avi", first)
    with open(first, "rb") as f:
        data = f.read()
    frame_at = data.index(b"00dc", data.index(b"movi"))
    frame = data[frame_at:frame_at + 8 + int.from_bytes(data[frame_at + 4:frame_at + 8], "little")]
    frame += b"\0" * (len(frame) & 1)

    def riff_avix(frames):
        movi = b"movi" + frame * frames
        body = b"AVIX" + b"LIST" + len(movi).to_bytes(4, "little") + movi
        return b"RIFF" + len(body).to_bytes(4, "little") + body

    with open(out_path("ffmpeg-opendml", "avi"), "wb") as f:
        f.write(data + riff_avix(3 + V % 5) + riff_avix(2))


def pem():
    # RSA private keys as openssl writes them in the traditional form, one
    # encrypted (its "Proc-Type" and "DEK-Info" headers before the body).
    run("openssl", "genrsa", "-traditional", "-out", out_path("openssl-genrsa", "rsa.pem"), str(1024 + 512 * (V % 2)))
    run("openssl", "genrsa", "-traditional", "-aes128", "-passout", "pass:lost",
        "-out", out_path("openssl-genrsa-aes128", "rsa.pem"), "1024")


MAKERS = [("m2ts", m2ts), ("amr", amr), ("flac", flac), ("jks", jks), ("dv", dv), ("dxf", dxf), ("ico", ico),
          ("pdf", pdf), ("eps", eps), ("tar.xz", xz), ("xml", xml), ("svg", svg), ("gpx", gpx), ("plist", plist),
          ("rtf", rtf_html), ("html", rtf_html), ("ps", ps), ("rm", rm), ("gz", gz), ("avi", avi), ("rsa.pem", pem)]


def main():
    os.makedirs(OUT, exist_ok=True)
    done = set()
    try:
        for ext, maker in MAKERS:
            if wanted(ext) and maker not in done:
                done.add(maker)
                maker()
    finally:
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
