#!/usr/bin/python3
"""Reads one message the test server received, with Python's own MIME parser, and
prints what a mail client would show as "key<TAB>hex(value)" lines (hex keeps any
byte out of the way of the line format). An attachment's bytes are printed only up to
1 MB; its size and SHA-256 always.

Usage: read_message.py <n>.eml <n>.json
"""
import email
import email.header
import email.policy
import hashlib
import json
import sys

BIG = 1024 * 1024


def out(key, value):
    if isinstance(value, str):
        value = value.encode("utf-8")
    sys.stdout.write("%s\t%s\n" % (key, value.hex()))


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    with open(sys.argv[2]) as f:
        envelope = json.load(f)
    out("mail_from", envelope["mail_from"])
    out("mail_options", " ".join(envelope.get("mail_options", [])))
    out("rcpt_tos", ",".join(envelope["rcpt_tos"]))
    out("auth_mechanism", envelope["auth_mechanism"] or "")
    out("tls", "yes" if envelope["tls"] else "no")

    msg = email.message_from_bytes(raw, policy=email.policy.default)
    out("header_names", ",".join(msg.keys()))
    for name in ("From", "To", "Cc", "Subject", "Date", "Message-ID", "MIME-Version"):
        value = msg.get(name)
        out(name.lower(), "" if value is None else str(value))
    out("content_type", msg.get_content_type())
    # Any raw header line must be a header or a folded continuation: a bare CR or LF
    # inside a value would show up here.
    head = raw.split(b"\r\n\r\n", 1)[0]
    out("bare_newlines", "yes" if head.replace(b"\r\n", b"").count(b"\n") or
        head.replace(b"\r\n", b"").count(b"\r") else "no")
    # Lengths of the header lines of the message and of its parts.
    delimiter = b"--" + (msg.get_boundary() or "").encode()
    lines, in_head = [], True
    for line in raw.split(b"\r\n"):
        if in_head:
            in_head = line != b""
            if in_head:
                lines.append(line)
        elif line == delimiter:
            in_head = True
    out("longest_header_line", str(max(len(line) for line in lines)))
    out("longest_encoded_word_line", str(max([len(line) for line in lines if b"=?" in line] or [0])))

    index = 0
    for part in msg.iter_parts():
        disposition = part.get_content_disposition() or ""
        if part.get_content_type() == "text/html" and disposition == "inline" \
                and not part.get_filename():
            out("html_charset", part.get_content_charset() or "")
            out("html", part.get_content())
            continue
        out("att%d_type" % index, part.get_content_type())
        out("att%d_disposition" % index, disposition)
        out("att%d_filename" % index, part.get_filename() or "")
        name = part.get_param("name", header="content-type") or ""
        name = email.utils.collapse_rfc2231_value(name)
        out("att%d_name" % index, str(email.header.make_header(email.header.decode_header(name))))
        data = part.get_payload(decode=True)
        if len(data) <= BIG:
            out("att%d_data" % index, data)
        out("att%d_size" % index, str(len(data)))
        out("att%d_sha256" % index, hashlib.sha256(data).hexdigest())
        index += 1
    out("attachments", str(index))


if __name__ == "__main__":
    main()
