#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_relayupload into corpus/relayupload (the op format is
described at the top of fuzz_relayupload.cpp). Run again after changing that format."""
import os
import re
import sys

NAMES = ["fileId", "initialPreview", "initialPreviewConfig", "initialPreviewThumbTags",
         "apitype", "HidoveImage", "", "HidoveImage[]"]
TYPES = ["", "image/png", "application/octet-stream", "text/plain"]
HOSTLIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "upload",
                        "hostlist.h")
with open(HOSTLIST, encoding="utf-8") as f:
    CODES = re.findall(r'^QUORBEL_HOST\("[^"]*",\s*"([^"]*)"\)', f.read(), re.MULTILINE)
if not CODES:
    sys.exit(f"no QUORBEL_HOST lines in {HOSTLIST}")
# The host codes, then apitypes the relay must refuse (as kBadApitypes in the fuzz target).
APITYPES = CODES + ["", "ALI", "nope", "ali "]
OCTET = TYPES.index("application/octet-stream")


def part(name, filename=b"", ctype=0):
    out = bytes([0])
    if isinstance(name, bytes):
        out += bytes([0x80 + len(name)]) + name
    else:
        out += bytes([NAMES.index(name)])
    return out + bytes([len(filename)]) + filename + bytes([ctype])


def data(b):
    return bytes([1, len(b) & 0xFF, len(b) >> 8]) + b


def text(name, value):
    return part(name) + data(value)


def fill(count, value):
    return bytes([2, count, value])


FILE_ID = bytes([3])


def form(apitype="ali"):
    return bytes([4, APITYPES.index(apitype)])


def finish(complete=True, status413=False):
    return bytes([5, (1 if complete else 0) | (2 if status413 else 0)])


def refuse(index):
    return bytes([6, index])


def config(store=True, max_body=0, max_parts=0, missing_dir=False):
    return bytes([(1 if store else 0) | (max_body << 1) | (max_parts << 3)
                  | (0x20 if missing_dir else 0)])


def client_upload(name, content, apitype="ali", file_id=None):
    """The parts in the order and shape the Quorbel client sends them."""
    if file_id is None:
        file_id = str(len(content)).encode() + b"_" + name
    return (text("fileId", file_id) + form(apitype)
            + part("HidoveImage", name, OCTET) + data(content) + finish())


PNG = b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\rIHDR" + bytes(13)
IMAGES = {
    "png": PNG,
    "jpeg": b"\xff\xd8\xff\xe0\x00\x10JFIF\x00",
    "gif": b"GIF89a\x01\x00\x01\x00",
    "bmp": b"BM" + bytes(12) + b"\x28\x00\x00\x00" + bytes(8),
    "tiff": b"II*\x00\x08\x00\x00\x00",
    "webp": b"RIFF\x10\x00\x00\x00WEBPVP8 ",
    "ico": b"\x00\x00\x01\x00\x01\x00" + b"\x10\x10\x00\x00\x01\x00\x20\x00" + bytes(8),
    "svg": b'<?xml version="1.0"?>\n<!-- c --><!DOCTYPE svg [<!ENTITY a "b">]>\n<svg xmlns="x"/>',
    "svgz": b"\x1f\x8b\x08\x00" + bytes(6),
    "xbm": b"#define i_width 1\n#define i_height 1\nstatic char i_bits[] = {0x00};\n",
}

SEEDS = {}
for kind, content in IMAGES.items():
    SEEDS["client-" + kind] = config() + client_upload(b"cat." + kind.encode(), content)
SEEDS["client-every-host"] = config() + b"".join(
    client_upload(b"h.png", PNG + bytes([i]), api) for i, api in enumerate(CODES))
SEEDS["client-unicode-name"] = config() + client_upload("猫 咪.png".encode(), PNG, "BaiDu")
# curl sends a '"' in a file name as %22; the fileId keeps the name as it is.
SEEDS["client-curl-escaped-name"] = config() + client_upload(
    b"a%22b.png", PNG, file_id=str(len(PNG)).encode() + b'_a"b.png')
SEEDS["same-file-twice"] = config() + client_upload(b"a.png", PNG) + client_upload(b"b.png", PNG)
SEEDS["no-store"] = config(store=False) + client_upload(b"a.png", PNG)
SEEDS["fileid-after-file"] = (config() + form("xiaomi") + part("HidoveImage", b"x.gif", OCTET)
                              + data(IMAGES["gif"]) + fill(3, 0x41) + FILE_ID + finish())
for label, name in [("dotdot-slash", b"../../x.png"), ("dotdot-backslash", b"..\\x.png"),
                    ("absolute", b"/tmp/x.png"), ("control-char", b"a\x01b.png"),
                    ("dotdot", b".."), ("relative-dir", b"sub/x.png"), ("long", b"n" * 250)]:
    SEEDS["name-" + label] = config() + client_upload(name, PNG)
SEEDS["fileid-traversal"] = config() + client_upload(
    b"x.png", PNG, file_id=str(len(PNG)).encode() + b"_../../x.png")
SEEDS["fileid-wrong-size"] = config() + client_upload(b"x.png", PNG, file_id=b"999_x.png")
SEEDS["not-an-image"] = config() + client_upload(b"x.png", b"just some text")
SEEDS["empty-file"] = config() + client_upload(b"x.png", b"")
SEEDS["unknown-apitype"] = config() + client_upload(b"x.png", PNG, "nope")
SEEDS["duplicate-apitype"] = (config() + text("apitype", b"ali") + client_upload(b"x.png", PNG))
SEEDS["duplicate-file"] = (config() + text("fileId", str(len(PNG)).encode() + b"_x.png")
                           + form() + part("HidoveImage", b"x.png", OCTET) + data(PNG)
                           + part("HidoveImage", b"y.png", OCTET) + data(b"other") + finish())
SEEDS["missing-parts"] = config() + part("HidoveImage", b"x.png", OCTET) + data(PNG) + finish()
SEEDS["unexpected-part"] = config() + text(b"extra", b"1") + client_upload(b"x.png", PNG)
SEEDS["text-part-as-file"] = (config() + part("fileId", b"f.txt") + data(b"14_x.png") + form()
                              + part("HidoveImage", b"x.png", OCTET) + data(PNG) + finish())
SEEDS["over-limit"] = (config(max_body=2) + text("fileId", b"70000_x.png") + form()
                       + part("HidoveImage", b"x.png", OCTET) + data(PNG) + fill(255, 0)
                       + finish())
SEEDS["too-many-parts"] = config(max_parts=2) + client_upload(b"x.png", PNG)
SEEDS["no-parts-allowed"] = config(max_parts=3) + client_upload(b"x.png", PNG)
SEEDS["truncated-body"] = (config() + text("fileId", b"14_x.png") + form()
                           + part("HidoveImage", b"x.png", OCTET) + data(PNG[:5])
                           + finish(complete=False))
SEEDS["transport-413"] = (config() + part("HidoveImage", b"x.png", OCTET) + data(PNG)
                          + finish(complete=False, status413=True))
SEEDS["preview-not-empty"] = (config() + text("fileId", str(len(PNG)).encode() + b"_x.png")
                              + text("initialPreview", b"[1]")
                              + text("initialPreviewConfig", b"[]")
                              + text("initialPreviewThumbTags", b"[]") + text("apitype", b"ali")
                              + part("HidoveImage", b"x.png", OCTET) + data(PNG) + finish())
SEEDS["data-dir-missing"] = config(missing_dir=True) + client_upload(b"x.png", PNG)
SEEDS["refused-not-multipart"] = config() + refuse(0) + client_upload(b"x.png", PNG)

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "relayupload")
os.makedirs(out, exist_ok=True)
for name, blob in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(blob)
print(f"{len(SEEDS)} seeds in {out}", file=sys.stderr)
