#!/usr/bin/python3
"""An MLLP listener built on Debian's python3-hl7, for the end-to-end test.

Listens on 127.0.0.1 at a port the system picks and prints "PORT <n>". Each
message received is answered with the ACK that hl7 makes for it, and the ACK
is printed as "ACK <hex>". Ends by itself after a minute, or when its
standard input closes.
"""
import asyncio
import sys

from hl7.mllp import start_hl7_server


async def answer(reader, writer):
    try:
        while True:
            message = await reader.readmessage()
            ack = message.create_ack()
            writer.writemessage(ack)
            await writer.drain()
            print("ACK " + str(ack).encode("latin-1").hex(), flush=True)
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def main():
    server = await start_hl7_server(answer, "127.0.0.1", 0)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        try:
            await asyncio.wait_for(server.serve_forever(), timeout=60)
        except asyncio.TimeoutError:
            pass


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
