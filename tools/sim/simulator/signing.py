"""Request signing of the RPC-style API (signature version 1.0): the service's
canonical query, string to sign and HMAC-SHA1 signature, and the form decoding
that gives the parameters exactly as received."""

import base64
import hashlib
import hmac
import urllib.parse

_UNRESERVED = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")


def to_bytes(text):
    if isinstance(text, bytes):
        return text
    # surrogateescape keeps bytes that were not UTF-8 on the wire as they were.
    return text.encode("utf-8", "surrogateescape")


def percent_encode(text):
    """RFC 3986 encoding of the UTF-8 bytes: unreserved bytes stay, the rest %XX (upper case)."""
    return "".join(chr(b) if b in _UNRESERVED else "%%%02X" % b for b in to_bytes(text))


def decode_form(raw):
    """Decodes application/x-www-form-urlencoded text into (name, value) pairs.

    "+" is a space. Names and values are str; bytes that are not UTF-8 survive
    as surrogate escapes, so encoding them again gives the bytes received.
    """
    pairs = []
    for part in to_bytes(raw).split(b"&"):
        if not part:
            continue
        name, _, value = part.partition(b"=")
        pairs.append((_unquote(name), _unquote(value)))
    return pairs


def _unquote(raw):
    return urllib.parse.unquote_to_bytes(raw.replace(b"+", b" ")).decode("utf-8", "surrogateescape")


def canonical_query(params):
    """The sorted, percent-encoded query that is signed (Signature left out)."""
    names = sorted((n for n in params if n != "Signature"), key=to_bytes)
    return "&".join(percent_encode(n) + "=" + percent_encode(params[n]) for n in names)


def string_to_sign(method, params):
    return method + "&%2F&" + percent_encode(canonical_query(params))


def sign(text, secret):
    """HMAC-SHA1 keyed with secret + "&", in Base64."""
    digest = hmac.new(to_bytes(secret) + b"&", to_bytes(text), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")

