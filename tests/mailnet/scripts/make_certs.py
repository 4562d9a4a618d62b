#!/usr/bin/python3
"""Makes the test PKI in the given folder: a CA (ca.pem), and certificates
signed by it (key in <name>.key, certificate in <name>.pem):
  good     - localhost, 127.0.0.1, ::1, the provider's host names, the WEB.DE
             preset's IMAP host and the test host imap.example.test
  other    - other.example only
  expired  - localhost, expired yesterday
  wildcards - a partial wildcard (im*.partial.test) and a whole-label one
             (*.full.test)
and selfsigned (localhost, signed by itself)."""

import datetime
import ipaddress
import sys
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

out = Path(sys.argv[1])
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)


def key():
    return ec.generate_private_key(ec.SECP256R1())


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def write(stem, k, cert):
    (out / f"{stem}.key").write_bytes(
        k.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                        serialization.NoEncryption()))
    (out / f"{stem}.pem").write_bytes(cert.public_bytes(serialization.Encoding.PEM))


def leaf(stem, names, issuer_key, issuer_name, start, end, ips=()):
    k = key()
    alt = [x509.DNSName(n) for n in names] + [x509.IPAddress(ipaddress.ip_address(a)) for a in ips]
    cert = (x509.CertificateBuilder().subject_name(name(names[0])).issuer_name(issuer_name or name(names[0]))
            .public_key(k.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(end)
            .add_extension(x509.SubjectAlternativeName(alt), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .sign(issuer_key or k, hashes.SHA256()))
    write(stem, k, cert)


ca_key = key()
ca_name = name("Quellhafen Test CA")
ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name).public_key(ca_key.public_key())
      .serial_number(x509.random_serial_number()).not_valid_before(now - day).not_valid_after(now + 30 * day)
      .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
      .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                   data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                   crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
      .sign(ca_key, hashes.SHA256()))
write("ca", ca_key, ca)
leaf("good", ["localhost", "imap.gmx.net", "mail.gmx.net", "imap.web.de", "imap.example.test"], ca_key, ca_name, now - day, now + 30 * day,
     ips=("127.0.0.1", "::1"))
leaf("other", ["other.example"], ca_key, ca_name, now - day, now + 30 * day)
leaf("wildcards", ["im*.partial.test", "*.full.test"], ca_key, ca_name, now - day, now + 30 * day)
leaf("expired", ["localhost"], ca_key, ca_name, now - 30 * day, now - day)
leaf("selfsigned", ["localhost"], None, None, now - day, now + 30 * day)
