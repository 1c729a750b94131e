#!/usr/bin/python3
"""Certificates and a TLS MLLP listener for the TLS tests, on a TLS stack
that is not the program's: Python's ssl module around Debian's python3-hl7
server, certificates made with python3-cryptography.

  tls_fixture.py certs DIR
      Writes a throwaway authority (ca.pem), a second one nobody trusts, and
      certificates with their keys: server (for 127.0.0.1), wrongname (for
      lis.example.com only), expired, untrusted (from the other authority)
      and client (for the client's side); each NAME.pem with NAME.key; and
      encrypted.key, the client's key under a passphrase.

  tls_fixture.py ask CA PORT
      Connects to 127.0.0.1:PORT, trusting CA, sends one message and reads
      until the server closes; prints "close_notify" when the server ended
      the TLS session in order, "no close_notify" when it only closed.

  tls_fixture.py hear CERT KEY
      Listens on 127.0.0.1, prints "PORT <n>", answers the messages of one
      connection; prints "close_notify" when the client ended the TLS
      session in order, "no close_notify" when it only closed.

  tls_fixture.py listen CERT KEY [CLIENT_CA]
      Listens on 127.0.0.1 at a port the system picks and prints "PORT <n>";
      answers each message with the ACK that hl7 makes. With CLIENT_CA, a
      client certificate from that authority is required. Ends after a
      minute, or when its standard input closes.
"""
import asyncio
import datetime
import ipaddress
import os
import socket
import ssl
import sys

import hl7

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from hl7.mllp import start_hl7_server

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def authority(text):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(name(text)).issuer_name(name(text))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                         False), critical=True)
            .sign(key, hashes.SHA256()))
    return cert, key


def issue(ca, text, alt_names, usage, before=NOW - DAY, after=NOW + 30 * DAY):
    ca_cert, ca_key = ca
    key = ec.generate_private_key(ec.SECP256R1())
    builder = (x509.CertificateBuilder()
               .subject_name(name(text)).issuer_name(ca_cert.subject)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(before).not_valid_after(after)
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
               .add_extension(x509.ExtendedKeyUsage([usage]), critical=False))
    if alt_names:
        builder = builder.add_extension(x509.SubjectAlternativeName(alt_names), critical=False)
    return builder.sign(ca_key, hashes.SHA256()), key


def write(folder, stem, cert, key=None):
    with open(os.path.join(folder, stem + ".pem"), "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.PEM))
    if key is not None:
        path = os.path.join(folder, stem + ".key")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as out:
            out.write(key.private_bytes(serialization.Encoding.PEM,
                                        serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))


def certs(folder):
    ca = authority("Obrantis test authority")
    other = authority("Nobody's authority")
    loopback = [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    server = ExtendedKeyUsageOID.SERVER_AUTH
    write(folder, "ca", ca[0])
    write(folder, "otherca", other[0])
    write(folder, "server", *issue(ca, "127.0.0.1", loopback, server))
    write(folder, "wrongname", *issue(ca, "lis.example.com",
                                      [x509.DNSName("lis.example.com")], server))
    write(folder, "expired", *issue(ca, "127.0.0.1", loopback, server,
                                    NOW - 10 * DAY, NOW - DAY))
    write(folder, "untrusted", *issue(other, "127.0.0.1", loopback, server))
    write(folder, "client", *issue(ca, "obrantis-send", None, ExtendedKeyUsageOID.CLIENT_AUTH))
    # The client's key under a passphrase, as keys often come.
    with open(os.path.join(folder, "client.key"), "rb") as plain:
        key = serialization.load_pem_private_key(plain.read(), None)
    fd = os.open(os.path.join(folder, "encrypted.key"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.BestAvailableEncryption(b"secret")))


async def answer(reader, writer):
    try:
        while True:
            message = await reader.readmessage()
            writer.writemessage(message.create_ack())
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
        pass
    finally:
        writer.close()


async def listen(cert, key, client_ca):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    if client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(client_ca)
    server = await start_hl7_server(answer, "127.0.0.1", 0, ssl=context)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    stdin_closed = loop.run_in_executor(None, sys.stdin.read)
    async with server:
        await asyncio.wait([asyncio.ensure_future(stdin_closed)], timeout=60)


MESSAGE = b"MSH|^~\\&|FIXTURE|T|LIS|T|20261215||ADT^A01|F1|P|2.5\rPID|1\r"


def frame(data):
    return b"\x0b" + data + b"\x1c\r"


def until_closed(tls, answering):
    """Reads until the peer ends; whether it sent its close_notify."""
    held = b""
    try:
        while True:
            data = tls.recv(65536)
            if not data:
                return "close_notify"
            held += data
            while answering and b"\x1c\r" in held:
                message, held = held.split(b"\x1c\r", 1)
                ack = hl7.parse(message.lstrip(b"\x0b").decode("latin-1")).create_ack()
                tls.sendall(frame(str(ack).encode("latin-1")))
    except (ssl.SSLError, ConnectionError) as reason:
        return "no close_notify (%s)" % reason


def strict(context):
    """A context that tells an end without close_notify from one with it
    (the ssl module ignores the difference by default)."""
    context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
    return context


def ask(ca, port):
    context = strict(ssl.create_default_context(cafile=ca))
    with socket.create_connection(("127.0.0.1", int(port)), timeout=30) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1",
                                 suppress_ragged_eofs=False) as tls:
            tls.sendall(frame(MESSAGE))
            print(until_closed(tls, False), flush=True)


def hear(cert, key):
    context = strict(ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER))
    context.load_cert_chain(cert, key)
    with socket.create_server(("127.0.0.1", 0)) as server:
        server.settimeout(30)
        print("PORT", server.getsockname()[1], flush=True)
        raw, _ = server.accept()
        raw.settimeout(30)
        with context.wrap_socket(raw, server_side=True, suppress_ragged_eofs=False) as tls:
            print(until_closed(tls, True), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "certs":
        certs(sys.argv[2])
    elif sys.argv[1] == "ask":
        ask(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "hear":
        hear(sys.argv[2], sys.argv[3])
    else:
        asyncio.run(listen(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None))
    os._exit(0)
