#!/usr/bin/env python3
"""Differential checks of our text forms against Python's standard library,
through tests/differential_helper.cc (its path is the one argument):

- the canonical text of IP addresses against ipaddress, for valid inputs in
  many spellings and for random near-addresses. Two rules of ours differ on
  purpose: an IPv4-mapped address is written as plain dotted IPv4, and no
  other address gets a dotted tail. And one input rule: a dotted field may
  have leading zeros ("010" is ten), which ipaddress refuses.
- PercentEncode against urllib.parse.quote(safe="") and FormEncode against
  quote_plus(safe=""), for random bytes and text.
- ToLowerUnicode against the simple lower-case mapping of unicodedata, for
  every code point.

The inputs come from a seeded random source, so a failure repeats."""

import ipaddress
import os
import random
import subprocess
import sys
import unittest
from urllib.parse import quote, quote_plus

HELPER = None
RNG_SEED = 20240601


def ask(kind, inputs):
    """Our answers for the byte strings `inputs`, in order."""
    request = "".join("%s %s\n" % (kind, b.hex()) for b in inputs)
    p = subprocess.run([HELPER], input=request.encode(), capture_output=True, timeout=120,
                       check=True)
    answers = p.stdout.decode().split("\n")[:-1]
    assert len(answers) == len(inputs), "one answer per input"
    return answers


def expected_ip_text(addr):
    """ipaddress's canonical text with our two rules."""
    if isinstance(addr, ipaddress.IPv6Address) and addr.ipv4_mapped is not None:
        return str(addr.ipv4_mapped)
    return str(addr)


def dotted(value, rng):
    """An IPv4 text of a 32-bit value, now and then with leading zeros."""
    fields = [(value >> s) & 0xFF for s in (24, 16, 8, 0)]
    zeros = [0, 0, 1, 2] if rng.random() < 0.25 else [0]
    return ".".join(("0" * rng.choice(zeros) + str(f)) for f in fields)


def random_groups(rng):
    """Eight 16-bit groups, with zero runs of every length at every place."""
    groups = [rng.choice([0, 0, 1, 0xFFFF, rng.randrange(0x10000)]) for _ in range(8)]
    if rng.random() < 0.7:
        start = rng.randrange(8)
        for i in range(start, min(8, start + rng.randrange(1, 9))):
            groups[i] = 0
    if rng.random() < 0.15:
        groups[:6] = [0, 0, 0, 0, 0, 0xFFFF]  # IPv4-mapped
    return groups


def spell_ipv6(groups, rng):
    """One of the many texts of the same address."""
    def hexgroup(g):
        text = "%x" % g
        if rng.random() < 0.3:
            text = text.rjust(rng.randrange(len(text), 5), "0")
        return text.upper() if rng.random() < 0.3 else text

    tail = None
    words = list(groups)
    if rng.random() < 0.3:
        tail = dotted((groups[6] << 16) | groups[7], rng)
        words = words[:6]
    parts = [hexgroup(g) for g in words]
    zero_runs = [(i, j) for i in range(len(words)) for j in range(i + 1, len(words) + 1)
                 if all(w == 0 for w in words[i:j])]
    if zero_runs and rng.random() < 0.8:
        i, j = rng.choice(zero_runs)
        text = ":".join(parts[:i]) + "::" + ":".join(parts[j:])
        if tail is not None:
            text += tail if text.endswith("::") else ":" + tail
        return text
    text = ":".join(parts)
    return text + ":" + tail if tail is not None else text


def has_leading_zero_field(text):
    """True when a dotted part of the text has a field with a leading zero."""
    dotted_part = text.rsplit(":", 1)[-1]
    if "." not in dotted_part:
        return False
    return any(len(f) > 1 and f.startswith("0") for f in dotted_part.split("."))


def without_leading_zeros(text):
    """The text with the leading zeros of its dotted fields dropped: our one
    input rule beyond ipaddress reads them as decimal."""
    head, sep, dotted_part = text.rpartition(":")
    fields = [f.lstrip("0") or "0" for f in dotted_part.split(".")]
    return head + sep + ".".join(fields) if "." in dotted_part else text


def python_parse(text):
    for kind in (ipaddress.IPv4Address, ipaddress.IPv6Address):
        try:
            return kind(text)
        except ValueError:
            pass
    return None


class CanonicalIpText(unittest.TestCase):
    def test_valid_spellings_give_the_canonical_text(self):
        rng = random.Random(RNG_SEED)
        texts = [spell_ipv6(random_groups(rng), rng) for _ in range(4000)]
        texts += [dotted(rng.getrandbits(32), rng) for _ in range(500)]
        answers = ask("ip", [t.encode() for t in texts])
        checked = 0
        for text, ours in zip(texts, answers):
            reference = python_parse(without_leading_zeros(text))
            self.assertIsNotNone(reference, text)
            self.assertEqual(ours, expected_ip_text(reference), text)
            checked += 1
        self.assertEqual(checked, len(texts))

    def test_near_addresses_are_taken_exactly_when_ipaddress_takes_them(self):
        rng = random.Random(RNG_SEED + 1)
        alphabet = "0123456789abcdefABCDEF:::...x "
        texts = []
        for _ in range(6000):
            if rng.random() < 0.5:
                base = list(spell_ipv6(random_groups(rng), rng))
                for _ in range(rng.randrange(1, 3)):
                    op = rng.randrange(3)
                    at = rng.randrange(len(base) + 1)
                    if op == 0:
                        base.insert(at, rng.choice(alphabet))
                    elif op == 1 and at < len(base):
                        del base[at]
                    elif at < len(base):
                        base[at] = rng.choice(alphabet)
                texts.append("".join(base))
            else:
                texts.append("".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 20))))
        answers = ask("ip", [t.encode() for t in texts])
        for text, ours in zip(texts, answers):
            reference = python_parse(text)
            if reference is not None:
                self.assertEqual(ours, expected_ip_text(reference), text)
            elif ours != "invalid":
                self.assertTrue(has_leading_zero_field(text),
                                "%r taken as %r, refused by ipaddress" % (text, ours))


class PercentEncoding(unittest.TestCase):
    def inputs(self):
        rng = random.Random(RNG_SEED + 2)
        samples = [bytes([b]) for b in range(256)]
        samples += [b"", b"a b", b"~*'()!", "é网 ".encode(), b"2016-02-23T12:46:24Z"]
        samples += [bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
                    for _ in range(2000)]
        samples += ["".join(chr(rng.choice([rng.randrange(0x20, 0x7F), rng.randrange(0xA0, 0x3000)]))
                            for _ in range(rng.randrange(20))).encode() for _ in range(1000)]
        return samples

    def test_percent_encode_agrees_with_quote(self):
        samples = self.inputs()
        for data, ours in zip(samples, ask("pct", samples)):
            self.assertEqual(ours, quote(data, safe=""), data)

    def test_form_encode_agrees_with_quote_plus(self):
        samples = self.inputs()
        for data, ours in zip(samples, ask("form", samples)):
            want = quote_plus(data, safe="")
            self.assertEqual(ours, want + "=" + want, data)


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from unicode_lower import simple_lower  # noqa: E402


class LowerCase(unittest.TestCase):
    def test_every_code_point_maps_as_the_unicode_data_says(self):
        chunks = []
        for start in range(0, 0x110000, 512):
            chunks.append([c for c in range(start, start + 512) if not 0xD800 <= c <= 0xDFFF])
        texts = ["".join(chr(c) for c in chunk).encode() for chunk in chunks]
        for chunk, ours in zip(chunks, ask("lower", texts)):
            got = bytes.fromhex(ours).decode()
            want = "".join(chr(simple_lower(c)) for c in chunk)
            if got != want:
                wrong = [(hex(c), g, w) for c, g, w in zip(chunk, got, want) if g != w]
                self.fail("code points mapped wrongly (ours, Unicode's): %s" % wrong[:20])

    def test_invalid_bytes_are_kept(self):
        self.assertEqual(ask("lower", [b"A\xffB\xc4\xb0"]), [b"a\xffbi".hex()])


if __name__ == "__main__":
    HELPER = sys.argv.pop(1)
    unittest.main()
