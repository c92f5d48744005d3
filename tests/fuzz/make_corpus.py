#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: a few tiny valid and damaged packages, an index text and a
gzip stream. Run from anywhere; the key is read from the top CMakeLists.txt."""
import gzip
import json
import pathlib
import re
import struct

root = pathlib.Path(__file__).resolve().parents[2]
key = bytes.fromhex(re.search(r'KESTRANE_SCRAMBLE_KEY "([0-9a-fA-F]{64})"',
                              (root / "CMakeLists.txt").read_text()).group(1))
out = pathlib.Path(__file__).resolve().parent / "corpus"
out.mkdir(exist_ok=True)


def scramble(data, offset):
    return bytes(b ^ key[(offset + i) % 32] for i, b in enumerate(data))


def package(files, extra=None, index_at_end=True):
    """files: list of (path, content, gzip). Data first, then the index."""
    body = b""
    entries = {}
    for path, content, packed in files:
        stored = gzip.compress(content, mtime=0) if packed else content
        offset = 24 + len(body)
        body += scramble(stored, offset)
        entries[path] = [offset, len(stored), 1 if packed else 0, "t" + str(len(body))]
    document = {"files": entries, **(extra or {})}
    index = gzip.compress(json.dumps(document, sort_keys=True).encode(), mtime=0)
    index_offset = 24 + len(body)
    head = b"KSPAK1\0\0" + struct.pack("<QQ", index_offset, len(index))
    return head + body + scramble(index, index_offset)


seeds = {
    "valid": package([("/a.html", b"<p>hi</p>" * 4, True), ("/b.png", b"\x89PNG", False)],
                     {"products": ["app", "3d"], "version": "1.0",
                      "rules": [{"p": "/*", "unset": ["X-A"], "set": [["X-B", "1"]]}, 5]}),
    "empty-files": package([]),
    "magic-only": b"KSPAK1\0\0",
    "short-header": b"KSPAK1\0\0\x18\0\0",
    "index-cut-short": package([("/a.txt", b"abc", False)])[:-3],
    "region-past-end": package([], {"files": {"/x": [4096, 10, 1, "x"]}}),
    "index.json": json.dumps({"files": {"/a": [24, 5, 1, "x"], "/b": [0, 0, 0, 1]},
                              "rules": [{"p": "/app/*", "set": [["a", "b"]]}],
                              "version": "v", "version": "w"}).encode(),
    "stream.gz": gzip.compress(b"hello hello hello", mtime=0),
}
for name, data in seeds.items():
    (out / name).write_bytes(data)
