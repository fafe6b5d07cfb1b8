#!/usr/bin/python3
"""Reads one message the test server received, with Python's own MIME parser, and
prints what a mail client would show as "key<TAB>hex(value)" lines (hex keeps any
byte out of the way of the line format). An attachment's bytes are printed only up to
1 MB; its size and SHA-256 always.

"subject_words" is each encoded word of the raw Subject decoded on its own (one per
line, "<not UTF-8>" for a word that does not hold whole characters), "longest_qp_line"
the longest line of any quoted-printable part as it travelled.

A page that comes with its pictures (multipart/related) gives the page as "html" and
each picture as "rel<i>_..." with its Content-ID ("html_raw" is the page's body still
encoded); "img_srcs" lists the src of every
<img> in the page as a browser reads it, and "structure" the tree of content types.

Usage: read_message.py <n>.eml <n>.json
"""
import email
import email.header
import email.policy
import hashlib
import html.parser
import base64
import json
import re
import sys

BIG = 1024 * 1024


def out(key, value):
    if isinstance(value, str):
        value = value.encode("utf-8")
    sys.stdout.write("%s\t%s\n" % (key, value.hex()))


class ImageSources(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.sources = []

    def handle_starttag(self, tag, attrs):
        if tag == "img":
            # The first src counts, as in a browser.
            self.sources.append(next((v for k, v in attrs if k == "src"), None) or "")


def structure(part):
    if not part.is_multipart():
        return part.get_content_type()
    return "%s[%s]" % (part.get_content_type(), ",".join(structure(p) for p in part.iter_parts()))


def page(part):
    out("html_charset", part.get_content_charset() or "")
    out("html_encoding", part.get("Content-Transfer-Encoding") or "")
    text = part.get_content()
    out("html", text)
    # The page's body as it travelled, transfer encoding and all.
    out("html_raw", part.get_payload(decode=False))
    parser = ImageSources()
    parser.feed(text)
    parser.close()
    out("img_srcs", "\n".join(parser.sources))


def file_part(prefix, part):
    out(prefix + "_type", part.get_content_type())
    out(prefix + "_disposition", part.get_content_disposition() or "")
    out(prefix + "_filename", part.get_filename() or "")
    name = part.get_param("name", header="content-type") or ""
    name = email.utils.collapse_rfc2231_value(name)
    out(prefix + "_name", str(email.header.make_header(email.header.decode_header(name))))
    data = part.get_payload(decode=True)
    if len(data) <= BIG:
        out(prefix + "_data", data)
    out(prefix + "_size", str(len(data)))
    out(prefix + "_sha256", hashlib.sha256(data).hexdigest())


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
    out("session", str(envelope.get("session", "")))

    msg = email.message_from_bytes(raw, policy=email.policy.default)
    out("header_names", ",".join(msg.keys()))
    for name in ("From", "To", "Cc", "Subject", "Date", "Message-ID", "MIME-Version",
                 "List-Unsubscribe", "List-Unsubscribe-Post"):
        value = msg.get(name)
        out(name.lower(), "" if value is None else str(value))
    out("content_type", msg.get_content_type())
    # Any raw header line must be a header or a folded continuation: a bare CR or LF
    # inside a value would show up here.
    head = raw.split(b"\r\n\r\n", 1)[0]
    out("bare_newlines", "yes" if head.replace(b"\r\n", b"").count(b"\n") or
        head.replace(b"\r\n", b"").count(b"\r") else "no")
    out("structure", structure(msg))
    # Each encoded word must hold whole characters: a reader may decode them one by one.
    subject = re.search(rb"^Subject:(.*?)\r\n(?! )", head + b"\r\n", re.S | re.M)
    words = []
    for word in re.findall(rb"=\?UTF-8\?B\?([^?]*)\?=", subject.group(1) if subject else b""):
        try:
            words.append(base64.b64decode(word).decode("utf-8"))
        except UnicodeDecodeError:
            words.append("<not UTF-8>")
    out("subject_words", "\n".join(words))
    longest_qp = 0
    for part in msg.walk():
        if (part.get("Content-Transfer-Encoding") or "").lower() == "quoted-printable":
            raw_body = part.get_payload(decode=False).encode("ascii", "replace")
            lines = raw_body.replace(b"\r\n", b"\n").split(b"\n")
            longest_qp = max([longest_qp] + [len(line) for line in lines])
    out("longest_qp_line", str(longest_qp))
    # Lengths of the header lines of the message and of its parts, nested ones too.
    delimiters = {b"--" + p.get_boundary().encode() for p in msg.walk() if p.is_multipart()}
    lines, in_head = [], True
    for line in raw.split(b"\r\n"):
        if in_head:
            in_head = line != b""
            if in_head:
                lines.append(line)
        elif line in delimiters:
            in_head = True
    out("longest_header_line", str(max(len(line) for line in lines)))
    out("longest_encoded_word_line", str(max([len(line) for line in lines if b"=?" in line] or [0])))

    index = 0
    for part in msg.iter_parts():
        disposition = part.get_content_disposition() or ""
        if part.get_content_type() == "multipart/related":
            out("related_type", part.get_param("type") or "")
            inner = list(part.iter_parts())
            page(inner[0])
            for n, picture in enumerate(inner[1:]):
                file_part("rel%d" % n, picture)
                out("rel%d_cid" % n, (picture.get("Content-ID") or "").strip().strip("<>"))
            out("rels", str(len(inner) - 1))
            continue
        if part.get_content_type() == "text/html" and disposition == "inline" \
                and not part.get_filename():
            page(part)
            continue
        file_part("att%d" % index, part)
        index += 1
    out("attachments", str(index))


if __name__ == "__main__":
    main()
