#!/usr/bin/env python3
"""The router peer under misuse, as a user runs it (default options): its
resident memory under peers that never read or stop inside a frame, and its
CPU use while it has no descriptor left for a new connection. One line per
case; each case starts a fresh router and checks afterwards that a
well-behaved peer still gets its answers.

    bench/router_misuse.py build/peers/lumrouter [CASE...]

Cases: probes1 probes6 ports16 ports64 halfframes32 halfframes64 mixed
fdlimit fdexhausted (all by default). The peak-memory cases open many sockets
and move a few hundred MB over loopback.
"""
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

PROBE = struct.pack('<HI', 0x1003, 0)
MIB = 1 << 20


def port_connect(wanted=0):
    return struct.pack('<HIH', 0x1000, 2, wanted)


def frame(target_port, data_length, invoke=0):
    """A kind-0 message with a Lum frame to a port of the local node."""
    header = bytes([127, 0, 0, 1, 1, 1]) + struct.pack('<H', target_port) + bytes(8)
    header += struct.pack('<HHIII', 0x42, 0, data_length, 0, invoke)
    return struct.pack('<HI', 0, 32 + data_length) + header


class Router:
    def __init__(self, binary, args=(), prefix=()):
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o700)
        self.path = os.path.join(self.dir, 'r.sock')
        self.err = open(os.path.join(self.dir, 'stderr'), 'w+b')
        self.proc = subprocess.Popen(list(prefix) + [binary, '--unix', self.path] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.err)
        self.pid = self.proc.pid
        line = self.proc.stdout.readline().decode()
        if not line.startswith('READY'):
            self.proc.kill()
            self.proc.wait()
            self.err.close()
            shutil.rmtree(self.dir, ignore_errors=True)
            raise SystemExit('router did not start: ' + line)

    def status_kb(self, field):
        with open(f'/proc/{self.pid}/status') as f:
            for line in f:
                if line.startswith(field + ':'):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open(f'/proc/{self.pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')

    def settle(self, limit=60.0):
        """Waits until the router has used no CPU time for half a second."""
        end = time.time() + limit
        last = self.cpu_seconds()
        quiet = 0
        while time.time() < end and quiet < 5:
            time.sleep(0.1)
            now = self.cpu_seconds()
            quiet = quiet + 1 if now == last else 0
            last = now

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.path)
        return s

    def port(self, wanted=0):
        s = self.connect()
        s.sendall(port_connect(wanted))
        answer = recv_exactly(s, 24)
        return s, struct.unpack_from('<H', answer, 12)[0]

    def well_behaved(self):
        """A probe answered, and a frame routed between two ports that read."""
        try:
            probe = self.connect()
            probe.sendall(PROBE)
            if len(recv_exactly(probe, 10)) != 10:
                return False
            a, _ = self.port()
            b, pb = self.port()
            a.sendall(frame(pb, 4, 7) + b'abcd')
            got = recv_exactly(b, 42)
            for s in (probe, a, b):
                s.close()
            return len(got) == 42 and got.endswith(b'abcd')
        except OSError:
            return False

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def recv_exactly(s, count, timeout=5.0):
    s.settimeout(timeout)
    data = b''
    try:
        while len(data) < count:
            chunk = s.recv(count - len(data))
            if not chunk:
                break
            data += chunk
    except (socket.timeout, OSError):
        pass
    s.settimeout(None)
    return data


def closed_by_router(s):
    """Whether the router closed the socket (reads and drops what is left)."""
    s.setblocking(False)
    try:
        while True:
            if not select.select([s], [], [], 0.5)[0]:
                return False
            if not s.recv(1 << 16):
                return True
    except OSError:
        return True


def send_all(s, data):
    try:
        s.sendall(data)
    except OSError:
        pass


def flood_probes(router, clients):
    socks = [router.connect() for _ in range(clients)]
    threads = [threading.Thread(target=send_all, args=(s, PROBE * 1600000)) for s in socks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return socks


def flood_ports(router, count, per_port=20 * MIB):
    """Ports that never read; one sender sends them 64 KiB frames."""
    readers = [router.port() for _ in range(count)]
    sender, _ = router.port()
    drain = threading.Thread(target=lambda: drain_until_closed(sender), daemon=True)
    drain.start()
    data = bytes(64 * 1024)
    for _ in range(per_port // len(data)):
        for _, number in readers:
            send_all(sender, frame(number, len(data)) + data)
    return [s for s, _ in readers] + [sender]


def drain_until_closed(s):
    try:
        while s.recv(1 << 16):
            pass
    except OSError:
        pass


def half_frames(router, count):
    """Connections that stop one byte short of a whole 4 MiB frame."""
    socks = []
    body = 4 * MIB - 32
    message = frame(30000, body) + bytes(body)
    for _ in range(count):
        s = router.connect()
        send_all(s, message[:-1])
        socks.append(s)
    return socks


def mixed(router):
    results = []
    jobs = [lambda: flood_probes(router, 6), lambda: flood_ports(router, 16), lambda: half_frames(router, 32)]
    threads = [threading.Thread(target=lambda job=job: results.append(job())) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return [s for socks in results for s in socks]


def memory_case(binary, name, make):
    router = Router(binary)
    try:
        before = router.status_kb('VmRSS')
        socks = make(router)
        router.settle()
        peak = router.status_kb('VmHWM')
        after = router.status_kb('VmRSS')
        closed = sum(1 for s in socks if closed_by_router(s))
        print(f'{name}: RSS {before // 1024} MiB before, peak {peak // 1024} MiB, {after // 1024} MiB once settled; '
              f'{closed} of {len(socks)} connections closed by the router; '
              f'well-behaved peer served: {router.well_behaved()}')
        for s in socks:
            s.close()
    finally:
        router.close()


def cpu_while_exhausted(binary, name, lower_at_runtime):
    """CPU use over 2 s while more clients wait than descriptors allow."""
    prefix = () if lower_at_runtime else ('prlimit', '--nofile=64:64')
    router = Router(binary, prefix=prefix)
    try:
        if lower_at_runtime:
            held = len(os.listdir(f'/proc/{router.pid}/fd'))
            subprocess.run(['prlimit', f'--pid={router.pid}', f'--nofile={held + 1}:{held + 1}'], check=True)
        socks = []
        for _ in range(80):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(0.5)
            try:
                s.connect(router.path)
                s.sendall(PROBE)
                socks.append(s)
            except OSError:  # the listening queue is full
                s.close()
        time.sleep(0.5)
        start = router.cpu_seconds()
        time.sleep(2)
        used = router.cpu_seconds() - start
        answered = sum(1 for s in socks if len(recv_exactly(s, 10, 0.2)) == 10)
        for s in socks:
            s.close()
        late = router.connect()
        late.sendall(PROBE)
        served = len(recv_exactly(late, 10)) == 10
        print(f'{name}: router CPU {100 * used / 2:.0f}% over 2 s with {len(socks)} clients; '
              f'{answered} answered; a client after they left was served: {served}')
        late.close()
    finally:
        router.close()


CASES = {
    'probes1': lambda b: memory_case(b, 'one client, 1.6 million probes, never reads', lambda r: flood_probes(r, 1)),
    'probes6': lambda b: memory_case(b, 'six such clients', lambda r: flood_probes(r, 6)),
    'ports16': lambda b: memory_case(b, '16 ports that never read, 20 MiB sent to each',
                                     lambda r: flood_ports(r, 16)),
    'ports64': lambda b: memory_case(b, '64 ports that never read, 20 MiB sent to each',
                                     lambda r: flood_ports(r, 64)),
    'halfframes32': lambda b: memory_case(b, '32 connections one byte short of a 4 MiB frame',
                                          lambda r: half_frames(r, 32)),
    'halfframes64': lambda b: memory_case(b, '64 connections one byte short of a 4 MiB frame',
                                          lambda r: half_frames(r, 64)),
    'mixed': lambda b: memory_case(b, 'all at once: six probe floods, 16 idle ports, 32 half frames',
                                   lambda r: mixed(r)),
    'fdlimit': lambda b: cpu_while_exhausted(b, 'started with 64 descriptors', False),
    'fdexhausted': lambda b: cpu_while_exhausted(b, 'descriptors lowered to those open', True),
}


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ('-h', '--help'):
        print(__doc__)
        return
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    unknown = [name for name in sys.argv[2:] if name not in CASES]
    if unknown:
        raise SystemExit(f"unknown case {unknown[0]!r}; cases: {' '.join(CASES)}")
    binary = os.path.realpath(sys.argv[1])
    for name in sys.argv[2:] or CASES:
        CASES[name](binary)


if __name__ == '__main__':
    main()
