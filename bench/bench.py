#!/usr/bin/env python3
"""Quillet's benchmark on loopback, driven by bench/run.sh (which installs and builds).

Close mode: wrk against Quillet, nginx and python3 -m http.server in turn, A B A B over
several rounds, with the medians and each round's ratios. Then, for Quillet: keep-alive
against nginx with keep-alive, capacity with many idle connections, Stop time, and
instructions per request under callgrind.
"""

import argparse
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
PATH = "/index.txt"
REQUEST = f"GET {PATH} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n".encode()

started = []  # every process this script starts, stopped at the end


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def wait_listening(port, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            socket.create_connection((HOST, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def start(argv, **kwargs):
    process = subprocess.Popen(argv, **kwargs)
    started.append(process)
    return process


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process in started:
        started.remove(process)


class BenchServer:
    """The library's HTTP server serving the port-test page (bench/BenchServer.cpp)."""

    def __init__(self, binary, keep_alive=False, wrapper=(), listen_queue=None):
        argv = [*wrapper, binary, "--port", "0"] + (["--keep-alive"] if keep_alive else [])
        if listen_queue:
            argv += ["--listen-queue", str(listen_queue)]
        self.process = start(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("port "):
            raise RuntimeError(f"bench server did not start: {line!r}")
        self.port = int(line.split()[1])

    def stop_ms(self):
        """Deactivates the server; answers the time its Stop took."""
        self.process.stdin.write("stop\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        self.process.wait(30)
        started.remove(self.process)
        return int(line.split()[1]) if line.startswith("stop_ms ") else None

    def close(self):
        if self.process.poll() is None:
            self.stop_ms()

    def rss_kib(self):
        return status_field(self.process.pid, "VmRSS")

    def threads(self):
        return status_field(self.process.pid, "Threads")


class HeadlessQuillet:
    """The program itself: quillet --headless on a port of the system's choosing, its
    listening lines and access log going to a file so that a full pipe never holds it up."""

    def __init__(self, binary, work):
        self.log = os.path.join(work, "quillet-headless.log")
        with open(self.log, "w") as out:
            self.process = start([binary, "--headless", "--port", "0"], stdout=out,
                                 stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        self.port = None
        while self.port is None and time.time() < deadline:
            with open(self.log) as f:
                for line in f:
                    if line.startswith("Quillet is listening on port "):
                        self.port = int(line.split()[-1])
            if self.port is None:
                time.sleep(0.05)
        if self.port is None:
            raise RuntimeError("quillet --headless did not start")

    def close(self):
        stop(self.process)


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def nginx(work, keep_alive):
    name = "keepalive" if keep_alive else "close"
    port = free_port()
    with open(os.path.join(os.path.dirname(__file__), "nginx.conf")) as f:
        conf = f.read()
    conf = (conf.replace("@WORK@", work).replace("@PORT@", str(port)).replace("@NAME@", name)
            .replace("@KEEPALIVE@", "65" if keep_alive else "0"))
    path = os.path.join(work, f"nginx-{name}.conf")
    with open(path, "w") as f:
        f.write(conf)
    process = start(["nginx", "-c", path, "-p", work], stderr=subprocess.DEVNULL)
    wait_listening(port)
    return process, port


def python_server(work):
    port = free_port()
    process = start(["/usr/bin/python3", "-m", "http.server", "--bind", HOST,
                     "--directory", os.path.join(work, "www"), str(port)],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return process, port


def fetch(port):
    """One request on a fresh connection: (seconds, response bytes)."""
    begin = time.monotonic()
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.sendall(REQUEST)
        chunks = []
        while chunk := s.recv(65536):
            chunks.append(chunk)
    return time.monotonic() - begin, b"".join(chunks)


UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def to_ms(text):
    match = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text)
    if not match:
        raise RuntimeError(f"wrk latency not understood: {text!r}")
    return float(match.group(1)) * UNITS[match.group(2)]


def wrk(port, args, close):
    argv = ["wrk", "-t2", f"-c{args.connections}", f"-d{args.duration}s", "--latency",
            f"http://{HOST}:{port}{PATH}"]
    if close:
        argv[1:1] = ["-H", "Connection: close"]
    out = subprocess.run(argv, capture_output=True, text=True, timeout=args.duration + 60).stdout
    if "Requests/sec:" not in out or "99%" not in out:
        raise RuntimeError(f"wrk gave no result:\n{out}")
    result = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
              "p50": to_ms(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1)),
              "p99": to_ms(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1)),
              "errors": 0, "non2xx": 0}
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if errors:
        result["errors"] = sum(int(n) for n in errors.groups())
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if non2xx:
        result["non2xx"] = int(non2xx.group(1))
    return result


def rounds(peers, args, close):
    """Runs wrk against each peer in turn, round after round; answers the results by peer."""
    for port in peers.values():
        wrk(port, argparse.Namespace(connections=args.connections, duration=1), close)  # warm-up
    results = {name: [] for name in peers}
    for n in range(1, args.rounds + 1):
        line = []
        for name, port in peers.items():
            r = wrk(port, args, close)
            results[name].append(r)
            line.append(f"{name} {r['rps']:.0f}/s p99 {r['p99']:.2f} ms")
        first = next(iter(peers))
        ratios = [f"{first}/{name} {results[first][-1]['rps'] / results[name][-1]['rps']:.2f}"
                  for name in list(peers)[1:]]
        print(f"  round {n}: " + ", ".join(line) + " | " + ", ".join(ratios), flush=True)
    return results


def summary(results):
    print(f"  {'peer':<18}{'median req/s':>14}{'p50 ms':>9}{'p99 ms':>9}{'sock err':>10}{'non-2xx':>9}")
    for name, runs in results.items():
        print(f"  {name:<18}{statistics.median(r['rps'] for r in runs):>14.0f}"
              f"{statistics.median(r['p50'] for r in runs):>9.2f}"
              f"{statistics.median(r['p99'] for r in runs):>9.2f}"
              f"{sum(r['errors'] for r in runs):>10}{sum(r['non2xx'] for r in runs):>9}")
    first = next(iter(results))
    for name in list(results)[1:]:
        ratios = [a["rps"] / b["rps"] for a, b in zip(results[first], results[name])]
        print(f"  {first} / {name} per round: " + " ".join(f"{x:.2f}" for x in ratios)
              + f"  (median {statistics.median(ratios):.2f})")


def open_idle(server, count):
    """Connections that send nothing; answers them and the seconds opening took.

    Opened in small batches, each waited for until the server has a thread for it: a
    client that outruns the listener overflows its 15-connection queue, and every dropped
    connection attempt is retried only after a second."""
    begin = time.monotonic()
    base = server.threads()
    idle = []
    while len(idle) < count:
        for _ in range(min(8, count - len(idle))):
            idle.append(socket.create_connection((HOST, server.port), timeout=30))
        wait_for(lambda: server.threads() >= base + len(idle), 10, 0.001)
    return idle, time.monotonic() - begin


def wait_for(condition, limit, step=0.05):
    deadline = time.monotonic() + limit
    while not condition() and time.monotonic() < deadline:
        time.sleep(step)
    return condition()


def capacity(binary, count):
    server = BenchServer(binary)
    try:
        base_rss, base_threads = server.rss_kib(), server.threads()
        idle, took = open_idle(server, count)
        served = wait_for(lambda: server.threads() >= base_threads + count, 120)
        rss = server.rss_kib()
        fresh = []
        for _ in range(5):
            seconds, reply = fetch(server.port)
            fresh.append(seconds * 1000)
            assert reply.startswith(b"HTTP/1.1 200 OK"), reply[:40]
        print(f"  {count} idle connections opened in {took:.2f} s, "
              f"{'all' if served else 'NOT all'} served by a thread "
              f"({server.threads() - base_threads} threads)")
        print(f"  fresh client with them open: " + ", ".join(f"{ms:.1f}" for ms in fresh)
              + f" ms (worst {max(fresh):.1f} ms)")
        print(f"  resident memory: {base_rss} KiB idle server, {rss} KiB with the connections, "
              f"{(rss - base_rss) / count:.1f} KiB per idle connection")
        for s in idle:
            s.close()
    finally:
        server.close()


def stop_time(binary, count):
    server = BenchServer(binary)
    try:
        base_threads = server.threads()
        idle, _ = open_idle(server, count)
        wait_for(lambda: server.threads() >= base_threads + count, 60)
        begin = time.monotonic()
        took = server.stop_ms()
        print(f"  Stop with {count} idle connections: {took} ms "
              f"(stop and exit {1000 * (time.monotonic() - begin):.0f} ms)")
        for s in idle:
            s.close()
    finally:
        server.close()


def callgrind_total(binary, work, requests):
    out = os.path.join(work, f"callgrind.{requests}")
    server = BenchServer(binary, wrapper=("valgrind", "--tool=callgrind", "--quiet",
                                          f"--callgrind-out-file={out}"))
    for _ in range(requests):
        fetch(server.port)
    server.close()
    with open(out) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError("no total in the callgrind output")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-server", required=True)
    parser.add_argument("--quillet", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--duration", type=int, default=5)
    parser.add_argument("--connections", type=int, default=50)
    parser.add_argument("--idle", type=int, default=10000)
    parser.add_argument("--stop-idle", type=int, default=1000)
    parser.add_argument("--callgrind-requests", type=int, default=1000)
    args = parser.parse_args()

    # The idle clients need descriptors beyond the usual soft limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < args.idle + 100:
        args.idle = hard - 100
        print(f"(descriptor limit {hard}: capacity measured with {args.idle} connections)")

    work = tempfile.mkdtemp(prefix="quillet-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as nobody
    try:
        quillet = HeadlessQuillet(args.quillet, work)
        _, page = fetch(quillet.port)
        body = page.split(b"\r\n\r\n", 1)[1]
        os.makedirs(os.path.join(work, "www"))
        with open(os.path.join(work, "www", "index.txt"), "wb") as f:
            f.write(body)
        print(f"page: {len(body)} bytes; wrk -t2 -c{args.connections} -d{args.duration}s, "
              f"{args.rounds} rounds, peers in turn; {os.cpu_count()} CPUs")

        print("\n== close mode (Connection: close) ==")
        _, nginx_port = nginx(work, keep_alive=False)
        _, python_port = python_server(work)
        # What the 15-connection listen queue costs: the same server with nginx's 511.
        deep = BenchServer(args.bench_server, listen_queue=511)
        summary(rounds({"quillet": quillet.port, "nginx": nginx_port, "python": python_port,
                        "quillet-queue511": deep.port}, args, close=True))
        quillet.close()
        deep.close()

        print("\n== keep-alive mode ==")
        quillet_ka = BenchServer(args.bench_server, keep_alive=True)
        _, nginx_ka_port = nginx(work, keep_alive=True)
        summary(rounds({"quillet-keepalive": quillet_ka.port, "nginx-keepalive": nginx_ka_port},
                       args, close=False))
        quillet_ka.close()

        print("\n== capacity ==")
        capacity(args.bench_server, args.idle)

        print("\n== Stop ==")
        stop_time(args.bench_server, args.stop_idle)

        print("\n== instructions per request (callgrind, Connection: close) ==")
        few, many = 100, 100 + args.callgrind_requests
        per_request = ((callgrind_total(args.bench_server, work, many)
                        - callgrind_total(args.bench_server, work, few)) / (many - few))
        print(f"  {per_request:,.0f} instructions per request (server process, all threads)")
    finally:
        for process in list(started):
            stop(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
