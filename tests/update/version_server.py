#!/usr/bin/env python3
"""A small web server for the update check's tests.

Listens on 127.0.0.1 on three ephemeral ports and prints them on one line:
HTTPS (with the given certificate), plain HTTP, and a TCP port that accepts
connections and never says anything. Runs until killed.

Paths (same on HTTPS and HTTP):
  /doc?body=TEXT&status=N&type=T&delay=S
                                  answers with TEXT (default status 200),
                                  after S seconds
  /redirect?to=URL                a 302 to URL
  /silent                         reads the request and never answers
  /endless                        a 200 whose body never ends
"""
import argparse
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urlsplit(self.path)
        query = {k: v[-1] for k, v in parse_qs(url.query, keep_blank_values=True, errors="surrogateescape").items()}
        if url.path == "/doc":
            time.sleep(float(query.get("delay", "0")))
            body = query.get("body", "").encode("utf-8", "surrogateescape")
            self.send_response(int(query.get("status", "200")))
            self.send_header("Content-Type", query.get("type", "application/json"))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/silent":
            time.sleep(3600)
        elif url.path == "/endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            self.wfile.write(b'{"latest_version": "2", "release_url": "https://example.org", "x": "')
            chunk = b"x" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
        else:
            self.send_error(404)


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        super().__init__(address, Handler)
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs on the connection's own thread, so one client
        # that stalls it holds up nobody else.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except OSError:
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


class PlainServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def silent_listener():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept_forever():
        while True:
            held.append(listener.accept()[0])

    threading.Thread(target=accept_forever, daemon=True).start()
    return listener.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    https = TlsServer(("127.0.0.1", 0), context)
    http = PlainServer(("127.0.0.1", 0), Handler)
    silent_port = silent_listener()
    for server in (https, http):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(https.server_address[1], http.server_address[1], silent_port, flush=True)
    # Ends with the test: killed, or its standard input closed.
    sys.stdin.read()


if __name__ == "__main__":
    main()
