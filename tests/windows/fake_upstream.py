#!/usr/bin/env python3
"""The model service stand-in for the Windows build's client tests: a native Linux program on
127.0.0.1 (Wine's programs reach it over loopback). Prints its port on the first line.

  /echo           200, the request line, headers and body as received
  /pieces?n=&size=&delay=ms  n pieces of size bytes, each sent after delay, chunked
  /stall?after=   the head and `after` bytes, then silence for 60 s
  /redirect?to=   302 to the given location
  /seen?path=     how many requests for path arrived so far
"""
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

seen = {}
seen_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        with seen_lock:
            seen[url.path] = seen.get(url.path, 0) + 1
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if url.path == "/echo":
            head = "".join("%s: %s\r\n" % pair for pair in self.headers.items())
            text = (self.requestline + "\r\n" + head + "\r\n").encode("latin-1") + body
            self.answer(200, text)
        elif url.path == "/pieces":
            n, size, delay = int(query["n"]), int(query["size"]), int(query.get("delay", 0))
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(n):
                time.sleep(delay / 1000)
                piece = bytes([0x61 + i % 26]) * size
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/stall":
            after = int(query.get("after", 0))
            self.send_response(200)
            self.send_header("Content-Length", str(after + 10))
            self.end_headers()
            self.wfile.write(b"s" * after)
            self.wfile.flush()
            time.sleep(60)
        elif url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/seen":
            with seen_lock:
                count = seen.get(query["path"], 0)
            self.answer(200, str(count).encode())
        else:
            self.answer(404, b"no such path")

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
sys.stdout.close()
server.serve_forever()
