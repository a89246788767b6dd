"""An SMTP server on loopback for the e-mail tests: aiosmtpd on a free port
of 127.0.0.1. Every message it accepts is written to OUTPUT/message-N: the
envelope ("MAIL FROM: ..." and one "RCPT TO: ..." per recipient), a blank
line, and the message text as received after the dot transparency. With
"refuse-data" it answers DATA with 554. The port is written to PORT_FILE
once serving; it ends with its parent.

usage: smtp_peer.py PORT_FILE OUTPUT [refuse-data]
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP

from peer_support import announce_port, end_with_parent

port_file, output = sys.argv[1:3]
refuse_data = "refuse-data" in sys.argv[3:]


class Capture:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        head = "MAIL FROM: " + envelope.mail_from + "\n"
        for recipient in envelope.rcpt_tos:
            head += "RCPT TO: " + recipient + "\n"
        path = os.path.join(output, "message-%d" % self.count)
        with open(path + ".new", "wb") as f:
            f.write(head.encode() + b"\n" + envelope.original_content)
        os.rename(path + ".new", path)
        return "250 OK"


class RefusingSMTP(SMTP):
    async def smtp_DATA(self, arg):
        await self.push("554 5.5.1 no data today")


async def serve():
    handler = Capture()
    kind = RefusingSMTP if refuse_data else SMTP
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: kind(handler, hostname="peer.test"), "127.0.0.1", 0)
    announce_port(port_file, server.sockets[0].getsockname()[1])
    await server.serve_forever()


if __name__ == "__main__":
    import logging
    logging.disable(logging.CRITICAL)
    end_with_parent()
    asyncio.run(serve())
