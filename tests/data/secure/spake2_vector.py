#!/usr/bin/env python3
"""Computes one key exchange with fixed exponents in plain Python integers,
apart from the C++ code, for the golden values in tests/tahta/spake2_test.cpp."""
import hashlib
import hmac

p = 0xffffffff00000001000000000000000000000000ffffffffffffffffffffffff
n = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551
b = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b
G = (0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296,
     0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5)


def add(P, Q):
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0: return None
    if P == Q:
        l = (3 * P[0] * P[0] - 3) * pow(2 * P[1], -1, p) % p
    else:
        l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)


def mul(k, P):
    R = None
    while k:
        if k & 1: R = add(R, P)
        P = add(P, P)
        k >>= 1
    return R


def neg(P): return (P[0], (-P[1]) % p)


def decompress(hexed):
    raw = bytes.fromhex(hexed)
    x = int.from_bytes(raw[1:], 'big')
    y = pow((x ** 3 - 3 * x + b) % p, (p + 1) // 4, p)
    if y % 2 != raw[0] % 2: y = p - y
    return (x, y)


def enc(P): return b'\x04' + P[0].to_bytes(32, 'big') + P[1].to_bytes(32, 'big')
def item(data): return len(data).to_bytes(8, 'little') + data


M = decompress('02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f')
N = decompress('03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49')
password = b'123456'
w = int.from_bytes(hashlib.sha256(b'Velmira SPAKE2 parola' + password).digest(), 'big') % n
xa = int.from_bytes(bytes(range(1, 33)), 'big')
xb = int.from_bytes(bytes(range(101, 133)), 'big')
pA = enc(add(mul(xa, G), mul(w, M)))
pB = enc(add(mul(xb, G), mul(w, N)))
K = enc(mul(xa, add(add(mul(xb, G), mul(w, N)), neg(mul(w, N)))))
tt = b''.join(item(x) for x in [b'Velmira/2/telefon', b'Velmira/2/tahta', pA, pB, K, w.to_bytes(32, 'big')])
prk = hmac.new(bytes(32), hashlib.sha256(tt).digest(), 'sha256').digest()
def expand(info): return hmac.new(prk, info.encode() + b'\x01', 'sha256').digest()
print('pA', pA.hex())
print('pB', pB.hex())
print('cA', hmac.new(expand('onay telefon'), tt, 'sha256').hexdigest())
print('cB', hmac.new(expand('onay tahta'), tt, 'sha256').hexdigest())
for info in ['anahtar telefon>tahta', 'anahtar tahta>telefon', 'yeniden baglanma']:
    print(info, expand(info).hex())
