#!/usr/bin/env python3
"""Self-check of fake-server.jar: starts it in temporary server folders on loopback ports and
checks the ready line, RCON (login, commands, a long reply over several packets, the end-marker
technique), the server list ping, the player list files, the flavours' tick-rate replies, the
Forge-style launch, crash reports, the stop paths and the hostile switches.

usage: selfcheck.py --jar build/tests/fake-server.jar [--java java]
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import uuid

READY = rb'^\[\d\d:\d\d:\d\d\] \[Server thread/INFO\]: Done \((\d+\.\d{3})s\)! For help, type "help"$'
TIMEOUT = 20
# Every JVM started here: no hsperfdata folder left in the shared temporary folder.
NO_PERF_DATA = "-XX:-UsePerfData"

ARGS = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def offline_uuid(name):
    # Java's UUID.nameUUIDFromBytes: MD5, version 3, IETF variant.
    import hashlib
    digest = bytearray(hashlib.md5(("OfflinePlayer:" + name).encode()).digest())
    digest[6] = (digest[6] & 0x0F) | 0x30
    digest[8] = (digest[8] & 0x3F) | 0x80
    return str(uuid.UUID(bytes=bytes(digest)))


class Fake:
    """One fake server process in its own folder, its output collected as it comes."""

    def __init__(self, folder, control="", command=None, rcon=True, extra_props=""):
        self.folder = folder
        self.port = free_port()
        self.rcon_port = free_port()
        self.password = "secret"
        with open(os.path.join(folder, "server.properties"), "w") as f:
            f.write(f"server-port={self.port}\nenable-rcon={'true' if rcon else 'false'}\n"
                    f"rcon.port={self.rcon_port}\nrcon.password={self.password}\n{extra_props}")
        if control:
            with open(os.path.join(folder, "fake-server.properties"), "w") as f:
                f.write(control)
        self.out = bytearray()
        self.err = bytearray()
        self.cond = threading.Condition()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(command or [ARGS.java, NO_PERF_DATA, "-jar", ARGS.jar, "nogui"],
                                     cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.pumps = [threading.Thread(target=self._pump, args=(stream, buf), daemon=True)
                      for stream, buf in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for pump in self.pumps:
            pump.start()

    def _pump(self, stream, buf):
        while True:
            chunk = stream.read1(65536)
            with self.cond:
                if not chunk:
                    self.cond.notify_all()
                    return
                buf.extend(chunk)
                self.cond.notify_all()

    def wait_for(self, pattern, timeout=TIMEOUT):
        """Waits until standard output matches the regex (bytes); returns the match."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                m = re.search(pattern, bytes(self.out), re.M)
                if m:
                    return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {pattern!r} in output:\n{self.out.decode(errors='replace')}"
                                         f"\nstderr:\n{self.err.decode(errors='replace')}")
                self.cond.wait(left)

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def wait_exit(self, timeout=TIMEOUT):
        """Waits for the exit and the end of both output streams; returns the exit code."""
        code = self.proc.wait(timeout)
        for pump in self.pumps:
            pump.join(timeout)
        return code

    def log(self):
        with open(os.path.join(self.folder, "logs", "latest.log"), "rb") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# ---- RCON, as the application's client speaks it

def rcon_packet(req_id, kind, body):
    data = body.encode()
    return struct.pack("<iii", len(data) + 10, req_id, kind) + data + b"\0\0"


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("early eof")
        data += chunk
    return data


def rcon_read(sock):
    length, req_id, kind = struct.unpack("<iii", read_exact(sock, 12))
    body = read_exact(sock, length - 10)
    assert read_exact(sock, 2) == b"\0\0"
    return req_id, kind, body


def rcon_login(port, password):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    sock.sendall(rcon_packet(1, 3, password))
    while True:
        req_id, kind, _ = rcon_read(sock)
        if kind == 2:
            return sock, req_id


def rcon(port, password, command):
    """One exchange: login, the command, the empty end marker; returns the reply packets."""
    sock, login_id = rcon_login(port, password)
    with sock:
        assert login_id == 1, login_id
        sock.sendall(rcon_packet(2, 2, command))
        time.sleep(0.003)
        sock.sendall(rcon_packet(3, 2, ""))
        packets = []
        while True:
            req_id, kind, body = rcon_read(sock)
            if req_id == 3:
                return packets
            packets.append((req_id, kind, body))


def rcon_text(port, password, command):
    return b"".join(body for _, _, body in rcon(port, password, command)).decode()


# ---- server list ping, as the application sends it

def varint(value):
    value &= 0xFFFFFFFF
    out = b""
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def read_varint(sock):
    value = 0
    for i in range(5):
        b = read_exact(sock, 1)[0]
        value |= (b & 0x7F) << (7 * i)
        if not b & 0x80:
            return value
    raise AssertionError("VarInt too big")


def ping(port, timeout=TIMEOUT):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        host = b"127.0.0.1"
        body = b"\x00" + varint(-1) + varint(len(host)) + host + struct.pack(">H", port) + b"\x01"
        sock.sendall(varint(len(body)) + body)
        sock.sendall(b"\x01\x00")
        read_varint(sock)
        assert read_varint(sock) == 0
        status = json.loads(read_exact(sock, read_varint(sock)))
        sock.sendall(b"\x09\x01" + struct.pack(">q", 0x0123456789ABCDEF))
        read_varint(sock)
        assert read_varint(sock) == 1
        assert struct.unpack(">q", read_exact(sock, 8))[0] == 0x0123456789ABCDEF
        return status


# ---- the checks

# The markers that the log diagnostics look for, by code.
DIAGNOSTIC_MARKERS = {
    "KETL-001": "OutOfMemoryError", "KETL-002": "Address already in use",
    "KETL-003": "Could not reserve enough space", "KETL-004": 'Exception in thread "main"',
    "KETL-005": "Exception ticking world", "KETL-006": "Missing or unsupported mandatory dependencies",
    "KETL-007": "net.fabricmc.loader.impl.FormattedException", "KETL-008": "duplicate mod",
    "KETL-009": "NoClassDefFoundError", "KETL-010": "ClassNotFoundException",
    "KETL-011": "Mixin apply for mod",
    "KETL-012": "A fatal error has been detected by the Java Runtime Environment",
    "KETL-013": "StackOverflowError", "KETL-014": "Watchdog", "KETL-015": "Failed to bind to port",
    "KETL-016": "corrupted", "KETL-017": "NoClassDefFoundError: org/lwjgl",
    "KETL-018": "A potential solution has been determined:\n\t - Install fabric-api, any version.",
    "KETL-019": "- Mod 'Alpha Extra' (alpha-extra) 1.0 requires version 2.0 or later of mod 'Alpha' (alpha), "
                "which is missing!",
    "KETL-019-forge": "Mod ID: 'beta', Requested by: 'alpha'",
}

def check_vanilla(folder):
    names = [f"Player{i:03d}" for i in range(800)]
    fake = Fake(folder, control="players=" + ",".join(names) + "\n", extra_props="max-players=1000\n")
    try:
        ready = fake.wait_for(READY)
        assert ready.group(0) in fake.log(), "ready line missing from latest.log"

        # wrong password: login answer with id -1
        sock, login_id = rcon_login(fake.rcon_port, "wrong")
        sock.close()
        assert login_id == -1, login_id

        # a reply above 4096 bytes comes in several packets with the request id
        expected = f"There are 800 of a max of 1000 players online: {', '.join(names)}"
        assert len(expected) > 2 * 4096
        packets = rcon(fake.rcon_port, fake.password, "list")
        assert len(packets) == 3, [len(b) for _, _, b in packets]
        assert all(i == 2 and k == 0 and len(b) <= 4096 for i, k, b in packets)
        assert b"".join(b for _, _, b in packets).decode() == expected

        # a command without output still answers with one empty packet
        assert rcon(fake.rcon_port, fake.password, "say hi") == [(2, 0, b"")]
        fake.wait_for(rb"\[Server thread/INFO\]: \[Rcon\] hi$")
        unknown = "Unknown or incomplete command, see below for errortps<--[HERE]"
        assert rcon_text(fake.rcon_port, fake.password, "tps") == unknown
        assert rcon_text(fake.rcon_port, fake.password, "forge tps").startswith("Unknown or incomplete command")

        # player list files in the game's forms
        assert rcon_text(fake.rcon_port, fake.password, "op Steve") == "Made Steve a server operator"
        fake.wait_for(rb"\[Rcon: Made Steve a server operator\]$")
        with open(os.path.join(folder, "ops.json")) as f:
            ops = json.load(f)
        assert ops == [{"uuid": offline_uuid("Steve"), "name": "Steve", "level": 4, "bypassesPlayerLimit": False}]
        assert list(ops[0]) == ["uuid", "name", "level", "bypassesPlayerLimit"]
        assert rcon_text(fake.rcon_port, fake.password, "op steve") == \
            "Nothing changed. The player already is an operator"
        assert rcon_text(fake.rcon_port, fake.password, "ban Griefer") == "Banned Griefer: Banned by an operator."
        with open(os.path.join(folder, "banned-players.json")) as f:
            bans = json.load(f)
        assert list(bans[0]) == ["uuid", "name", "created", "source", "expires", "reason"], bans
        assert bans[0]["source"] == "Rcon" and bans[0]["expires"] == "forever"
        assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4}", bans[0]["created"])
        assert rcon_text(fake.rcon_port, fake.password, "whitelist add Alex") == "Added Alex to the whitelist"
        assert rcon_text(fake.rcon_port, fake.password, "pardon Griefer") == "Unbanned Griefer"
        with open(os.path.join(folder, "banned-players.json")) as f:
            assert json.load(f) == []

        # the server list ping
        status = ping(fake.port)
        assert status["players"]["online"] == 800 and status["players"]["max"] == 1000, status["players"]
        assert len(status["players"]["sample"]) == 12
        assert status["version"]["name"] == "1.20.1"
        assert status["description"]["text"] == "A Minecraft Server"

        # raw bytes (a lone carriage return, a byte that is not UTF-8) and a flood, on stdout and in the log
        fake.send(r"fake raw a\rb\xff\n")
        fake.send("fake join Alex")
        fake.send("fake chat Alex hello there")
        fake.send("fake flood 5000")
        fake.wait_for(rb"Flood line 5000 of 5000$")
        fake.wait_for(rb"\[Server thread/INFO\]: Alex joined the game$")
        fake.wait_for(rb"\[Server thread/INFO\]: <Alex> hello there$")
        assert b"\na\rb\xff\n" in fake.out
        log = fake.log()
        assert b"\na\rb\xff\n" in log
        assert log.count(b"Flood line ") == 5000

        # each diagnostics sample carries its marker (the KETL-004 one on standard error)
        for code in DIAGNOSTIC_MARKERS:
            fake.send("fake error " + code)
        fake.send("fake error KETL-999")
        fake.wait_for(rb"\[Server thread/INFO\]: fake error KETL-999<--\[HERE\]$")

        fake.send("stop")
        assert fake.wait_exit() == 0
        for code, marker in DIAGNOSTIC_MARKERS.items():
            assert marker.encode() in (fake.err if code == "KETL-004" else fake.out), code
        for line in (b"Stopping the server", b"Alex left the game", b"Saving worlds",
                     b"ThreadedAnvilChunkStorage: All dimensions are saved"):
            assert b"[Server thread/INFO]: " + line in fake.out, line
    finally:
        fake.close()


def check_paper_ignoring_stop(folder):
    fake = Fake(folder, control="flavour=paper\ntps=20.0,19.8,19.95\nignore_stop=true\n")
    try:
        fake.wait_for(READY)
        assert rcon_text(fake.rcon_port, fake.password, "tps") == \
            "\u00a76TPS from last 1m, 5m, 15m: \u00a7a20.0, \u00a7a19.8, \u00a7a19.95"
        assert rcon_text(fake.rcon_port, fake.password, "forge tps").startswith("Unknown or incomplete command")
        fake.send("tps")
        fake.wait_for(rb"\[Server thread/INFO\]: TPS from last 1m, 5m, 15m: 20.0, 19.8, 19.95$")
        # "stop" from the console and over RCON is swallowed; the server goes on answering
        fake.send("stop")
        assert rcon(fake.rcon_port, fake.password, "stop") == [(2, 0, b"")]
        time.sleep(0.5)
        assert fake.proc.poll() is None
        assert rcon_text(fake.rcon_port, fake.password, "list").startswith("There are 0 of a max of 20")
    finally:
        fake.close()


def check_forge_layout(folder):
    version = "1.20.1-47.2.0"
    made = subprocess.run([ARGS.java, NO_PERF_DATA, "-jar", ARGS.jar, "--layout", "forge", folder, version],
                          capture_output=True, check=True, timeout=TIMEOUT)
    args_file = f"libraries/net/minecraftforge/forge/{version}/unix_args.txt"
    assert made.stdout.decode().strip() == args_file
    with open(os.path.join(folder, "user_jvm_args.txt"), "w") as f:
        f.write("-Xmx256M\n-Xms256M\n")
    fake = Fake(folder, command=[ARGS.java, NO_PERF_DATA, "@user_jvm_args.txt", "@" + args_file, "nogui"])
    try:
        fake.wait_for(READY)
        assert rcon_text(fake.rcon_port, fake.password, "forge tps") == \
            "Overall: Mean tick time: 2.500 ms. Mean TPS: 20.000"
        assert rcon_text(fake.rcon_port, fake.password, "tps").startswith("Unknown or incomplete command")
        # "stop" over RCON: the reply, then the end marker is still answered, then the exit
        assert rcon_text(fake.rcon_port, fake.password, "stop") == "Stopping the server"
        assert fake.wait_exit() == 0
        fake.wait_for(rb"\[Rcon: Stopping the server\]$")
    finally:
        fake.close()


def check_slow_boot_and_crash(folder):
    fake = Fake(folder, control="boot_delay_ms=1000\ncrash_exit_code=3\n"
                                "crash_description=Exception ticking world\nboot.1=fake error KETL-013\n"
                                "ready.1=fake sleep 100\nready.2=fake join Alex\n")
    try:
        ready = fake.wait_for(READY)
        assert float(ready.group(1)) >= 1.0, ready.group(0)
        assert fake.out.index(b"java.lang.StackOverflowError") < ready.start()
        fake.wait_for(rb"Alex joined the game$")
        fake.send("fake crash")
        assert fake.wait_exit() == 3
        reports = os.listdir(os.path.join(folder, "crash-reports"))
        assert len(reports) == 1 and re.fullmatch(r"crash-\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d-server\.txt", reports[0])
        with open(os.path.join(folder, "crash-reports", reports[0])) as f:
            report = f.read()
        assert report.startswith("---- Minecraft Crash Report ----\n")
        assert "Description: Exception ticking world\n" in report
        assert "java.lang.IllegalStateException: Fake crash requested" in report
        fake.wait_for(rb"\[Server thread/ERROR\]: This crash report has been saved to: .*"
                      + re.escape(reports[0].encode()) + rb"$")
    finally:
        fake.close()


def check_launcher_and_silent_rcon(folder):
    fake = Fake(folder, control="launcher=true\nrcon_hang=true\n")
    try:
        child = int(fake.wait_for(rb"^Launching server process \(pid (\d+)\)$").group(1))
        fake.wait_for(READY)
        assert child != fake.proc.pid and os.path.exists(f"/proc/{child}")
        # the RCON port accepts and never answers, not even the login
        with socket.create_connection(("127.0.0.1", fake.rcon_port), timeout=1) as sock:
            sock.sendall(rcon_packet(1, 3, fake.password))
            try:
                data = sock.recv(1)
                raise AssertionError(f"RCON answered {data!r}")
            except socket.timeout:
                pass
        # the child reads the launcher's standard input; both end with exit code 0
        fake.send("stop")
        assert fake.wait_exit() == 0
        deadline = time.monotonic() + TIMEOUT
        while os.path.exists(f"/proc/{child}") and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not os.path.exists(f"/proc/{child}")
    finally:
        fake.close()


def start_flooding(folder, control):
    """A fake without RCON whose standard output is read here, line by line or in blocks; a
    watchdog kills it (and so ends any read) after TIMEOUT."""
    with open(os.path.join(folder, "server.properties"), "w") as f:
        f.write(f"server-port={free_port()}\nenable-rcon=false\n")
    with open(os.path.join(folder, "fake-server.properties"), "w") as f:
        f.write(control)
    return subprocess.Popen([ARGS.java, NO_PERF_DATA, "-jar", ARGS.jar, "nogui"], cwd=folder, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def kill_pid(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def check_detached_launcher_and_floods(folder):
    # launcher=detach: the launcher exits at once with 0; its child runs on, orphaned, on the same
    # standard streams, and floods standard output with log lines that stay whole.
    proc = start_flooding(folder, "launcher=detach\nflood_stdout=lines\n")
    pids = [proc.pid]
    watchdog = threading.Timer(TIMEOUT, lambda: [kill_pid(p) for p in pids])
    watchdog.start()
    try:
        first = proc.stdout.readline()
        m = re.fullmatch(rb"Launching server process \(pid (\d+)\)\n", first)
        assert m, first
        pids.append(int(m.group(1)))
        assert proc.wait(TIMEOUT) == 0
        assert os.path.exists(f"/proc/{pids[1]}")
        line_form = re.compile(rb"\[\d\d:\d\d:\d\d\] \[Server thread/INFO\]: (.*)\n")
        floods = 0
        asked = False
        while True:
            line = proc.stdout.readline()
            m = line_form.fullmatch(line)
            assert m, line
            if m.group(1).startswith(b"Flood line "):
                floods += 1
                assert floods < 2000000, "the console line never came"
                if floods == 100000:
                    assert b"Done (" in fake_log(folder) and b"Flood line" not in fake_log(folder)
                    proc.stdin.write(b"fake print amid the flood\n")
                    proc.stdin.flush()
                    asked = True
            elif asked and m.group(1) == b"amid the flood":
                break
    finally:
        watchdog.cancel()
        for p in pids:
            kill_pid(p)
        proc.wait()
    shutil.rmtree(folder)
    os.makedirs(folder)

    # flood_stdout=unended: after the Done line, never another line feed
    with past_done_line(folder, "flood_stdout=unended\n") as proc:
        flood = proc.stdout.read(4 << 20)
        assert flood == b"x" * (4 << 20), "a line feed in the flood"


@contextlib.contextmanager
def past_done_line(folder, control):
    """start_flooding, with its output read up to the Done line; killed at the end, or by a
    watchdog after TIMEOUT."""
    proc = start_flooding(folder, control)
    watchdog = threading.Timer(TIMEOUT, lambda: kill_pid(proc.pid))
    watchdog.start()
    try:
        while b"Done (" not in proc.stdout.readline():
            pass
        yield proc
    finally:
        watchdog.cancel()
        kill_pid(proc.pid)
        proc.wait()


def check_steady_log(folder):
    # log_rate: numbered slots on standard output and in latest.log alike, with Walker joining at
    # every hundredth slot and leaving fifty slots later, until the server stops.
    with past_done_line(folder, "log_rate=1000\n") as proc:
        slots = []
        while len(slots) < 250:
            message = proc.stdout.readline().split(b"]: ", 1)[1].rstrip(b"\n")
            slots.append(message)
        proc.stdin.write(b"stop\n")
        proc.stdin.flush()
        proc.stdout.read()  # the rest, until the exit: a full pipe would hold the stop
        assert proc.wait(TIMEOUT) == 0
    for n, message in enumerate(slots, 1):
        expected = {0: b"Walker joined the game", 50: b"Walker left the game"}.get(n % 100, b"Steady line %d" % n)
        assert message == expected, (n, message)
    logged = fake_log(folder)
    for message in slots:
        assert b"]: " + message + b"\n" in logged, message


def fake_log(folder):
    with open(os.path.join(folder, "logs", "latest.log"), "rb") as f:
        return f.read()


CHECKS = [check_vanilla, check_paper_ignoring_stop, check_forge_layout, check_slow_boot_and_crash,
          check_launcher_and_silent_rcon, check_detached_launcher_and_floods, check_steady_log]


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--jar", required=True)
    parser.add_argument("--java", default="java")
    ARGS = parser.parse_args()
    ARGS.jar = os.path.abspath(ARGS.jar)
    failed = 0
    for check in CHECKS:
        folder = tempfile.mkdtemp(prefix="fake-server-")
        started = time.monotonic()
        try:
            check(folder)
            print(f"PASS {check.__name__} ({time.monotonic() - started:.1f}s)")
        except Exception:
            failed += 1
            print(f"FAIL {check.__name__}")
            traceback.print_exc(file=sys.stdout)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
