"""A model hub on 127.0.0.1 that answers as the real one does for large
files: the resolve address ("/{repository}/resolve/{revision}/{name}")
redirects to a storage address and carries the file's size, SHA-256 and
commit (X-Linked-Size, X-Linked-Etag, X-Repo-Commit); the storage address
serves the bytes with Range support, a MiB at a time with a short pause so a
download takes long enough to be watched. A file is a small real file
padded with zeros to the size the program expects (llama.cpp ignores bytes
after a GGUF file's tensor data), made on the fly, never stored whole."""
import hashlib
import http.server
import os
import re
import threading
import time

CHUNK = 1 << 20


class PaddedFile:
    def __init__(self, path, size):
        with open(path, "rb") as f:
            self.head = f.read()
        self.size = size
        digest = hashlib.sha256(self.head)
        zeros = bytes(CHUNK)
        left = size - len(self.head)
        while left > 0:
            digest.update(zeros[:min(left, CHUNK)])
            left -= CHUNK
        self.sha256 = digest.hexdigest()

    def piece(self, start, end):
        """Bytes [start, end)."""
        out = self.head[start:end]
        return out + bytes(max(0, end - max(start, len(self.head))))


class StubHub:
    def __init__(self, repository, revision, files, pause=0.002):
        """files: {name: (path of the small real file, size to pad it to)}."""
        self.repository, self.revision, self.pause = repository, revision, pause
        self.files = {name: PaddedFile(path, size) for name, (path, size) in files.items()}
        self.requests = []
        hub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_HEAD(self):
                self.answer(head=True)

            def do_GET(self):
                self.answer(head=False)

            def answer(self, head):
                hub.requests.append((self.command, self.path, self.headers.get("Range")))
                m = re.fullmatch(r"/(.+)/resolve/([^/]+)/([^/]+)", self.path)
                if m and m.group(1) == hub.repository and m.group(3) in hub.files:
                    f = hub.files[m.group(3)]
                    self.send_response(302)
                    self.send_header("Location", f"/storage/{m.group(3)}")
                    self.send_header("X-Linked-Size", str(f.size))
                    self.send_header("X-Linked-Etag", f'"{f.sha256}"')
                    self.send_header("X-Repo-Commit", hub.revision)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                m = re.fullmatch(r"/storage/([^/]+)", self.path)
                if not m or m.group(1) not in hub.files:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                f = hub.files[m.group(1)]
                start = 0
                r = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
                if r and int(r.group(1)) < f.size:
                    start = int(r.group(1))
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{f.size - 1}/{f.size}")
                else:
                    self.send_response(200)
                self.send_header("Content-Length", str(f.size - start))
                self.end_headers()
                if head:
                    return
                try:
                    for at in range(start, f.size, CHUNK):
                        self.wfile.write(f.piece(at, min(at + CHUNK, f.size)))
                        time.sleep(hub.pause)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def embedding_hub(tiny_models):
    """The embedding model's repository, its two files made from the tiny
    ones in that folder, at the sizes the program's table gives."""
    sizes = {"embeddinggemma-2-Q8_0.gguf": 309855456, "mmproj-embeddinggemma-2-Q8_0.gguf": 554821024}
    return StubHub("ggml-org/embeddinggemma-2-GGUF", "bfcd298762cc34d0357ece5ebdd31791a3a374d8",
                   {name: (os.path.join(tiny_models, name), size) for name, size in sizes.items()})
