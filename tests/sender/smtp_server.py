#!/usr/bin/python3
"""A real SMTP server on loopback for the sender's end-to-end tests.

Listens on a free port of 127.0.0.1, writes the port to --portfile once it accepts
connections, and for every message it receives writes <n>.eml (the data as received)
and then <n>.json (envelope, authentication mechanism, TLS) into --outdir. Every
command verb it receives is appended to --outdir/commands.log, so a test can tell that
nothing (no AUTH, no MAIL) was sent. Ends on SIGTERM or SIGINT.

Recipients steer failures: a local part starting with "reject" gets 550 at RCPT, one
starting with "defer" gets 451 at RCPT, one starting with "drop" has the connection
closed after the message data arrives. Each connection that gets as far as MAIL is a
numbered session, written into the messages' .json as "session"; RSET is noted in
commands.log too.

Options:
  --outdir DIR, --portfile FILE   where messages, commands.log and the port go (required)
  --auth MECHS                    mechanisms offered, e.g. CRAM-MD5,LOGIN,PLAIN; none: no AUTH
  --cert FILE --key FILE          certificate for STARTTLS (offered once given)
  --implicit-tls                  TLS from the first byte instead of STARTTLS
  --refuse-starttls               offers STARTTLS and answers it with 454
  --stall STEP                    accepts the connection, then never answers from STEP on:
                                  greeting, ehlo, starttls, auth, mail, rcpt, data (the 354),
                                  dot (the reply to the end of the data) or quit; the
                                  connection stays open until the client closes it
  --drop-in-data                  after the 354 reply, reads the first piece of the message
                                  and closes the connection without a reply
  --smtputf8                      offers SMTPUTF8 and takes UTF-8 in commands (default: off,
                                  8-bit bytes in a command get "500 strict ASCII mode")
  --size N                        SIZE limit offered and enforced, in bytes; 0: none
                                  (default: aiosmtpd's own, 33554432)
  --greeting TEXT                 the greeting line instead of "220 test.local ...";
                                  \\xNN escapes give any byte (written as they are)
  --slow SECONDS                  waits this long before each reply
  --close-after N                 closes the connection, without a word, right after the
                                  reply to a session's Nth message
  --limit-421 N                   answers a session's MAIL after its Nth message with
                                  "421 4.7.0 too many messages" and closes the connection
  --long-reply STEP:LINES         the reply at STEP (ehlo or rcpt) carries LINES more lines
                                  of 70 characters before its own
"""
import argparse
import asyncio
import hashlib
import hmac
import json
import os
import re
import secrets
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, auth_mechanism

USER = b"sender@example.test"
PASSWORD = b"p@ss word;\xd0\xbf"  # blank, separator and non-ASCII on purpose


class Recorder:
    def __init__(self, outdir, mechanisms):
        self.outdir = outdir
        self.count = 0
        self.sessions = 0
        self.mechanisms = mechanisms

    def note(self, line):
        with open(os.path.join(self.outdir, "commands.log"), "a") as log:
            log.write(line + "\n")

    # --- authentication: LOGIN and PLAIN through the authenticator, CRAM-MD5 here ---
    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER \
            and auth_data.password == PASSWORD
        self.note("AUTH-RESULT %s %s" % (mechanism, "ok" if ok else "refused"))
        if ok:
            session.varnolt_mechanism = mechanism
        # handled=False: aiosmtpd then answers 535 itself, as a real server does.
        return AuthResult(success=ok, handled=False)

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, server, args):
        challenge = ("<%s.%d@test.local>" % (secrets.token_hex(8), os.getpid())).encode()
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False)
        login, digest = answer.rsplit(b" ", 1)
        expected = hmac.new(PASSWORD, challenge, hashlib.md5).hexdigest().encode()
        ok = login == USER and hmac.compare_digest(digest, expected)
        self.note("AUTH-RESULT CRAM-MD5 %s" % ("ok" if ok else "refused"))
        if ok:
            server.session.varnolt_mechanism = "CRAM-MD5"
        return AuthResult(success=ok, handled=False)

    # --- envelope and data ---
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("reject"):
            return "550 5.1.1 <%s>: mailbox unavailable" % address
        if address.lower().startswith("defer"):
            return "451 4.3.0 <%s>: try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(r.lower().startswith("drop") for r in envelope.rcpt_tos):
            server.transport.close()
            return "421 4.4.2 closing"
        self.count += 1
        base = os.path.join(self.outdir, "%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        info = {
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "smtp_utf8": envelope.smtp_utf8,
            "rcpt_tos": envelope.rcpt_tos,
            "auth_mechanism": getattr(session, "varnolt_mechanism", None),
            "tls": server._tls_protocol is not None or server.varnolt_implicit_tls,
            "session": server.varnolt_session,
        }
        server.varnolt_messages += 1
        with open(base + ".json.tmp", "w") as f:
            json.dump(info, f)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 2.0.0 OK queued as %d" % self.count


class RecordingSMTP(SMTP):
    varnolt_refuse_starttls = False
    varnolt_implicit_tls = False
    varnolt_stall = None      # the step from which the server stays silent
    varnolt_drop_in_data = False
    varnolt_greeting = None   # bytes
    varnolt_slow = 0.0
    varnolt_step = "greeting"
    varnolt_in_reply = False  # inside a multi-line reply: no delay between its lines
    varnolt_session = 0       # this connection's number from its first MAIL on, from 1
    varnolt_messages = 0      # messages taken over this connection
    varnolt_close_after = 0
    varnolt_limit_421 = 0
    varnolt_long_step = None  # the step whose reply gets varnolt_long_lines more lines
    varnolt_long_lines = 0
    varnolt_long_done = None

    async def push(self, status):
        step = self.varnolt_step
        if step == "data" and not str(status).startswith("354"):
            step = "dot"  # the reply after the message data
        if self.varnolt_stall == step:
            self.event_handler.note("STALLED " + step)
            # Silent until the client goes away (the connection's loss cancels this).
            await self.loop.create_future()
        if self.varnolt_slow and not self.varnolt_in_reply:
            await asyncio.sleep(self.varnolt_slow)
        text = status if isinstance(status, bytes) else status.encode("utf-8")
        if step == self.varnolt_long_step and self.varnolt_long_done != id(self.envelope) \
                and text[:1] == b"2":
            # Once per reply of that step (the envelope changes per message).
            self.varnolt_long_done = id(self.envelope)
            filler = "%s-X-FILLER-%%05d %s" % (text[:3].decode(), "x" * 53)
            for n in range(self.varnolt_long_lines):
                await super().push(filler % n)
        self.varnolt_in_reply = len(text) > 3 and text[3:4] == b"-"
        if step == "greeting" and self.varnolt_greeting is not None:
            status = self.varnolt_greeting
        await super().push(status)

    async def smtp_EHLO(self, arg):
        self.varnolt_step = "ehlo"
        await super().smtp_EHLO(arg)

    async def smtp_HELO(self, arg):
        self.varnolt_step = "ehlo"
        await super().smtp_HELO(arg)

    async def smtp_RCPT(self, arg):
        self.varnolt_step = "rcpt"
        await super().smtp_RCPT(arg)

    async def smtp_QUIT(self, arg):
        self.event_handler.note("QUIT")
        self.varnolt_step = "quit"
        await super().smtp_QUIT(arg)

    async def smtp_STARTTLS(self, arg):
        self.event_handler.note("STARTTLS")
        self.varnolt_step = "starttls"
        if self.varnolt_refuse_starttls:
            await self.push("454 4.7.0 TLS not available now")
            return
        await super().smtp_STARTTLS(arg)

    async def smtp_AUTH(self, arg):
        self.event_handler.note("AUTH " + (arg or "").split(" ")[0])
        self.varnolt_step = "auth"
        await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        self.event_handler.note("MAIL")
        self.varnolt_step = "mail"
        if not self.varnolt_session:
            self.event_handler.sessions += 1
            self.varnolt_session = self.event_handler.sessions
        if self.varnolt_limit_421 and self.varnolt_messages >= self.varnolt_limit_421:
            self.event_handler.note("421 SESSION %d" % self.varnolt_session)
            await self.push("421 4.7.0 too many messages in this session, closing")
            self.transport.close()
            return
        await super().smtp_MAIL(arg)

    async def smtp_RSET(self, arg):
        self.event_handler.note("RSET")
        await super().smtp_RSET(arg)

    async def smtp_DATA(self, arg):
        self.event_handler.note("DATA")
        self.varnolt_step = "data"
        if self.varnolt_drop_in_data and self.envelope.rcpt_tos:
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.read(1024)
            self.event_handler.note("DROPPED IN DATA")
            self.transport.close()
            return
        await super().smtp_DATA(arg)
        if self.varnolt_close_after and self.varnolt_messages >= self.varnolt_close_after:
            self.event_handler.note("CLOSED SESSION %d" % self.varnolt_session)
            self.transport.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--outdir", required=True)
    parser.add_argument("--portfile", required=True)
    parser.add_argument("--auth", default="", help="mechanisms offered, e.g. CRAM-MD5,LOGIN,PLAIN")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--refuse-starttls", action="store_true")
    parser.add_argument("--stall", choices=("greeting", "ehlo", "starttls", "auth", "mail",
                                            "rcpt", "data", "dot", "quit"))
    parser.add_argument("--drop-in-data", action="store_true")
    parser.add_argument("--smtputf8", action="store_true")
    parser.add_argument("--size", type=int)
    parser.add_argument("--greeting")
    parser.add_argument("--slow", type=float, default=0.0)
    parser.add_argument("--close-after", type=int, default=0)
    parser.add_argument("--limit-421", type=int, default=0)
    parser.add_argument("--long-reply")
    args = parser.parse_args()
    greeting = None
    if args.greeting is not None:
        greeting = re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                          args.greeting.encode("utf-8"))

    mechanisms = [m for m in args.auth.split(",") if m]
    recorder = Recorder(args.outdir, mechanisms)
    tls_context = None
    if args.cert:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.cert, args.key)

    excluded = [m for m in ("CRAM-MD5", "LOGIN", "PLAIN") if m not in mechanisms]

    def factory():
        kwargs = dict(
            hostname="test.local",
            authenticator=recorder if mechanisms else None,
            auth_exclude_mechanism=excluded,
            # Over STARTTLS servers offer AUTH only after the upgrade; without TLS at all
            # (or with the upgrade refused) it must be offered in the clear to be tested.
            # A server with no mechanisms must not say "AUTH" at all; aiosmtpd leaves it
            # out only while it waits for TLS.
            auth_require_tls=not mechanisms or (bool(tls_context) and not args.implicit_tls
                                                and not args.refuse_starttls),
        )
        if tls_context is not None and not args.implicit_tls:
            kwargs["tls_context"] = tls_context
        if args.smtputf8:
            kwargs["enable_SMTPUTF8"] = True
        if args.size is not None:
            kwargs["data_size_limit"] = args.size or None
        server = RecordingSMTP(recorder, **kwargs)
        server.varnolt_refuse_starttls = args.refuse_starttls
        server.varnolt_implicit_tls = args.implicit_tls
        server.varnolt_stall = args.stall
        server.varnolt_drop_in_data = args.drop_in_data
        server.varnolt_greeting = greeting
        server.varnolt_slow = args.slow
        server.varnolt_close_after = args.close_after
        server.varnolt_limit_421 = args.limit_421
        if args.long_reply:
            step, lines = args.long_reply.split(":")
            server.varnolt_long_step = step
            server.varnolt_long_lines = int(lines)
        return server

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=0,
        ssl=tls_context if args.implicit_tls else None))
    port = server.sockets[0].getsockname()[1]
    with open(args.portfile + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.rename(args.portfile + ".tmp", args.portfile)

    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    loop.run_until_complete(stop)
    server.close()
    loop.run_until_complete(server.wait_closed())
    return 0


if __name__ == "__main__":
    sys.exit(main())
