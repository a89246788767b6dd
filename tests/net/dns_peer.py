"""A DNS server on loopback for the DNS client's tests and benchmark.

It answers reverse (PTR) questions over UDP and TCP on one port of one
loopback address. The last number of a 10.1.2.x address picks a scripted
answer (a CNAME chain, a truncated answer, malformed packets); every other
address gets the name h-a-b-c-d.example.org. Each query is logged as
"udp|tcp <length> <hex>" (TCP with its two-byte length). It ends with its
parent, so that no test leaves it behind.

usage: dns_peer.py PORT_FILE ADDRESS PORT [silent]
PORT 0 takes a free port; the port is written to PORT_FILE once serving,
and the queries to "log" beside it.
"""
import os
import selectors
import socket
import struct
import sys
import threading
import time

from dnslib import CNAME, PTR, QTYPE, RCODE, RR, DNSRecord

from peer_support import announce_port, end_with_parent

port_file, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
silent = len(sys.argv) > 4 and sys.argv[4] == "silent"
log = open(os.path.join(os.path.dirname(port_file), "log"), "a", buffering=1)


def header(query, flags, answers):
    """The reply header for the query: its id, these flags and counts."""
    return struct.pack(">HHHHHH", struct.unpack(">H", query[:2])[0], flags, 1, answers, 0, 0)


def question_bytes(query):
    """The question section of the query, copied as it came."""
    end = 12
    while query[end] != 0:
        end += 1 + query[end]
    return query[12:end + 5]


def ptr_record(rdata, record_type=12):
    """An answer about the question (pointer to offset 12) with this data."""
    return b"\xc0\x0c" + struct.pack(">HHIH", record_type, 1, 60, len(rdata)) + rdata


def encode_name(name):
    return b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\x00"


def answer(query, tcp):
    """The reply bytes for one query, or None for no reply."""
    if silent:
        return None
    request = DNSRecord.parse(query)
    qname = str(request.q.qname).rstrip(".")
    parts = qname.split(".")
    dotted = ".".join(reversed(parts[:4]))
    reply = request.reply()
    special = parts[1:4] == ["2", "1", "10"]
    last = int(parts[0]) if special and parts[0].isdigit() else 0
    if not special or last == 3:
        name = "host.example.org" if special else "h-" + dotted.replace(".", "-") + ".example.org"
        reply.add_answer(RR(request.q.qname, QTYPE.PTR, rdata=PTR(name), ttl=60))
        return reply.pack()
    question = question_bytes(query)
    base = 12 + len(question)
    if last == 4:  # a CNAME, then the PTR record of its target
        target = "4.0-24.2.1.10.in-addr.arpa"
        reply.add_answer(RR(request.q.qname, QTYPE.CNAME, rdata=CNAME(target), ttl=60))
        reply.add_answer(RR(target, QTYPE.PTR, rdata=PTR("classless.example.org"), ttl=60))
        return reply.pack()
    if last == 5:  # the name's pointers lead to each other
        data_at = base + 12
        loop = bytes([0xC0 | ((data_at + 2) >> 8), (data_at + 2) & 0xFF, 0xC0 | (data_at >> 8), data_at & 0xFF])
        return header(query, 0x8180, 1) + question + ptr_record(loop)
    if last == 6:  # cut in the middle of the answer's name
        whole = header(query, 0x8180, 1) + question + ptr_record(encode_name("host.example.org"))
        return whole[:-8]
    if last == 7:  # the answer for another query
        good = header(query, 0x8180, 1) + question + ptr_record(encode_name("spoofed.example.org"))
        other = (struct.unpack(">H", query[:2])[0] + 1) & 0xFFFF
        return struct.pack(">H", other) + good[2:]
    if last == 8:  # the answer to another question
        other = DNSRecord.question("9.9.9.9.in-addr.arpa", "PTR")
        other.header.id = request.header.id
        wrong = other.reply()
        wrong.add_answer(RR("9.9.9.9.in-addr.arpa", QTYPE.PTR, rdata=PTR("spoofed.example.org"), ttl=60))
        return wrong.pack()
    if last == 9:  # too large for UDP: only TCP has the answer
        if not tcp:
            return header(query, 0x8380, 0) + question
        reply.add_answer(RR(request.q.qname, QTYPE.PTR, rdata=PTR("big.example.org"), ttl=60))
        return reply.pack()
    if last == 16:  # sent over TCP one byte at a time (serve_tcp)
        reply.add_answer(RR(request.q.qname, QTYPE.PTR, rdata=PTR("drip.example.org"), ttl=60))
        return reply.pack()
    if last == 17:  # a name of 235 characters
        long_name = ".".join(["a" * 60, "b" * 60, "c" * 60, "d" * 40, "example.org"])
        reply.add_answer(RR(request.q.qname, QTYPE.PTR, rdata=PTR(long_name), ttl=60))
        return reply.pack()
    if last == 10:  # never answered
        return None
    if last == 11:  # not marked as an answer
        return header(query, 0x0180, 1) + question + ptr_record(encode_name("host.example.org"))
    if last == 12:  # a pointer to itself
        data_at = base + 12
        return header(query, 0x8180, 1) + question + ptr_record(bytes([0xC0 | (data_at >> 8), data_at & 0xFF]))
    if last == 13:  # a label longer than 63 bytes
        return header(query, 0x8180, 1) + question + ptr_record(bytes([64]) + b"a" * 64 + b"\x00")
    if last == 14:  # no such name
        reply.header.rcode = RCODE.NXDOMAIN
        return reply.pack()
    if last == 15:  # far more answers counted than sent, none of them a PTR
        return header(query, 0x8180, 0xFFFF) + question + ptr_record(b"\x04text", 16)
    return None


def log_query(kind, data):
    log.write("%s %d %s\n" % (kind, len(data), data.hex()))


def serve_tcp(connection):
    with connection:
        connection.settimeout(5)
        data = b""
        try:
            while len(data) < 2 or len(data) < 2 + struct.unpack(">H", data[:2])[0]:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                data += chunk
        except OSError:
            return
        log_query("tcp", data)
        reply = answer(data[2:], True)
        if reply is None:
            time.sleep(5)
            return
        whole = struct.pack(">H", len(reply)) + reply
        if str(DNSRecord.parse(data[2:]).q.qname).startswith("16.2.1.10."):
            for byte in whole:
                connection.sendall(bytes([byte]))
                time.sleep(0.1)
        else:
            connection.sendall(whole)


def main():
    end_with_parent()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # UDP and TCP share the number: retry until a free UDP port is free for TCP too.
    for _ in range(50):
        udp.bind((address, port))
        try:
            tcp.bind((address, udp.getsockname()[1]))
            break
        except OSError:
            if port:
                raise
            udp.close()
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tcp.listen(64)
    announce_port(port_file, udp.getsockname()[1])
    selector = selectors.DefaultSelector()
    selector.register(udp, selectors.EVENT_READ)
    selector.register(tcp, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            if key.fileobj is udp:
                data, peer = udp.recvfrom(65535)
                log_query("udp", data)
                try:
                    reply = answer(data, False)
                except Exception:
                    reply = None
                if reply is not None:
                    udp.sendto(reply, peer)
            else:
                connection, _ = tcp.accept()
                threading.Thread(target=serve_tcp, args=(connection,), daemon=True).start()


main()
