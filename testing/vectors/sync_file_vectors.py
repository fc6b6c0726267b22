#!/usr/bin/env python3
"""Sync files sealed by a second, independent implementation (Python `cryptography`), from fixed
inputs. orm/domain/offline/sync_file_test.cc holds this script's output as constants; neither the
build nor the tests run it.

    python3 testing/vectors/sync_file_vectors.py          # print the vectors
    python3 testing/vectors/sync_file_vectors.py open F   # verify and open a file for the fixed till

Inputs: the till's X25519 key is bytes 1..32 (fingerprint 7618-85B3-B334-5204), the back office
signs with the Ed25519 seed 201..232, the one-time key is 33..64 and the nonce 160..171.
"""
import base64
import gzip
import hashlib
import json
import struct
import sys
import zlib

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def seq(first, n=32):
    return bytes((first + i) & 0xFF for i in range(n))


TILL_PRIVATE = seq(1)
TILL_PUBLIC = X25519PrivateKey.from_private_bytes(TILL_PRIVATE).public_key().public_bytes(*RAW)
TILL_SIGNING_PUBLIC = Ed25519PrivateKey.from_private_bytes(seq(101)).public_key().public_bytes(*RAW)
TILL_ID = hashlib.sha256(TILL_PUBLIC + TILL_SIGNING_PUBLIC).digest()[:8].hex().upper()
TILL_ID = "-".join(TILL_ID[i:i + 4] for i in range(0, 16, 4))
OFFICE_SEED = seq(201)
OFFICE_PUBLIC = Ed25519PrivateKey.from_private_bytes(OFFICE_SEED).public_key().public_bytes(*RAW)
EPHEMERAL = seq(33)
NONCE = seq(160, 12)
FILE_ID = "5f0c3e1a-7b2d-4c9e-8f61-2a3b4c5d6e7f"
CREATED_AT = "2024-05-01T09:30:15.25Z"
AUTHORITY_ID = "5E1A-0C77-93B2-D4F0"
SECTIONS = [
    {"kind": "auth.cashiers", "records": [{"id": "c1", "role": "manager"}]},
    {"kind": "catalog.categories", "records": [{"register_id": "r1", "id": "k1", "name": "Fruit"},
                                               {"register_id": "r1", "id": "k2", "name": "Bread"}]},
]


def content_key(ephemeral_public, shared):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=ephemeral_public + TILL_PUBLIC,
                info=b"tolven-sync-v2").derive(shared)


def compact(value):
    return json.dumps(value, separators=(",", ":")).encode()


def seal(plaintext, authority=AUTHORITY_ID, ephemeral_public=None, nonce=NONCE):
    """A file for the fixed till from the back office; `plaintext` is what gets encrypted."""
    eph = X25519PrivateKey.from_private_bytes(EPHEMERAL)
    if ephemeral_public is None:
        ephemeral_public = eph.public_key().public_bytes(*RAW)
        key = content_key(ephemeral_public, eph.exchange(X25519PublicKey.from_public_bytes(TILL_PUBLIC)))
    else:
        key = bytes(32)  # no secret exists with this key; the ciphertext is never opened
    header = {"file_id": FILE_ID, "sender_id": "ledgerfoil", "recipient_id": TILL_ID, "created_at": CREATED_AT}
    if authority:
        header["authority_key"] = authority
    header["ephemeral_key"] = base64.b64encode(ephemeral_public).decode()
    header["nonce"] = base64.b64encode(nonce).decode()
    text = compact(header)
    prefix = b"TOLVEN" + bytes([2]) + struct.pack(">I", len(text)) + text
    body = prefix + AESGCM(key).encrypt(nonce if len(nonce) == 12 else NONCE, plaintext, prefix)
    return body + Ed25519PrivateKey.from_private_bytes(OFFICE_SEED).sign(body), key


def gz(data):
    return gzip.compress(data, compresslevel=6, mtime=0)


def vectors():
    payload = compact({"sections": SECTIONS}) + b"\n"
    valid, key = seal(gz(payload))
    out = [
        ("valid", valid),
        ("empty_sections", seal(gz(b'{"sections":[]}\n'), authority="")[0]),
        ("not_gzip", seal(payload)[0]),
        ("bad_json", seal(gz(b'{"sections":[\n'))[0]),
        ("sections_not_a_list", seal(gz(b'{"sections":5}\n'))[0]),
        ("cut_gzip", seal(gz(payload)[:-8])[0]),
        ("low_order_key", seal(gz(payload), ephemeral_public=bytes(32))[0]),
        ("short_nonce", seal(gz(payload), nonce=seq(160, 8))[0]),
    ]
    print(f"till id {TILL_ID}")
    print(f"content key {key.hex()}")
    print(f"payload {payload!r}")
    for name, data in out:
        print(f"{name} ({len(data)} bytes)\n{base64.b64encode(data).decode()}")


def open_file(path):
    data = open(path, "rb").read()
    assert data[:7] == b"TOLVEN\x02", "magic or version"
    (h,) = struct.unpack(">I", data[7:11])
    prefix = data[:11 + h]
    header = json.loads(prefix[11:])
    print("header", header)
    assert header["recipient_id"] == TILL_ID
    Ed25519PublicKey.from_public_bytes(OFFICE_PUBLIC).verify(data[-64:], data[:-64])
    eph = base64.b64decode(header["ephemeral_key"])
    mine = X25519PrivateKey.from_private_bytes(TILL_PRIVATE)
    key = content_key(eph, mine.exchange(X25519PublicKey.from_public_bytes(eph)))
    plain = AESGCM(key).decrypt(base64.b64decode(header["nonce"]), data[11 + h:-64], prefix)
    print("payload", zlib.decompress(plain, 31))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "open":
        open_file(sys.argv[2])
    else:
        vectors()
