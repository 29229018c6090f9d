"""Certificates and the signature that carries them, read from their DER with Debian's
python3-cryptography (no tool's printed text): a certificate's names, dates, usages and
fingerprint; which certificate signed an Authenticode signature and whether it is
time-stamped, from the signature's own PKCS#7 SignerInfo; and the checks Windows makes of a
signer's certificate and chain."""

import base64
import datetime
import re

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed448, ed25519, padding, rsa
from cryptography.hazmat.primitives.serialization import Encoding, pkcs7
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from .common import ReleaseError

# Names as osslsigncode and openssl's compat form print them: /CN=Maker/O=Maker Ltd.
SHORT_NAMES = {NameOID.COMMON_NAME: "CN", NameOID.ORGANIZATION_NAME: "O", NameOID.ORGANIZATIONAL_UNIT_NAME: "OU",
               NameOID.COUNTRY_NAME: "C", NameOID.STATE_OR_PROVINCE_NAME: "ST", NameOID.LOCALITY_NAME: "L",
               NameOID.EMAIL_ADDRESS: "emailAddress", NameOID.SERIAL_NUMBER: "serialNumber",
               NameOID.STREET_ADDRESS: "street", NameOID.BUSINESS_CATEGORY: "businessCategory",
               NameOID.JURISDICTION_COUNTRY_NAME: "jurisdictionC"}
KEY_USAGES = [("digital_signature", "Digital Signature"), ("content_commitment", "Non Repudiation"),
              ("key_encipherment", "Key Encipherment"), ("data_encipherment", "Data Encipherment"),
              ("key_agreement", "Key Agreement"), ("key_cert_sign", "Certificate Sign"), ("crl_sign", "CRL Sign")]
EXTENDED_USAGES = {ExtendedKeyUsageOID.CODE_SIGNING: "Code Signing",
                   ExtendedKeyUsageOID.SERVER_AUTH: "TLS Web Server Authentication",
                   ExtendedKeyUsageOID.CLIENT_AUTH: "TLS Web Client Authentication",
                   ExtendedKeyUsageOID.EMAIL_PROTECTION: "E-mail Protection",
                   ExtendedKeyUsageOID.TIME_STAMPING: "Time Stamping"}
# The unsigned attributes that carry an Authenticode signature's time stamp: an RFC 3161 token
# (Microsoft's OID) or a PKCS#9 countersignature.
TIME_STAMP_ATTRIBUTES = {"1.3.6.1.4.1.311.3.3.1", "1.2.840.113549.1.9.6"}


def name_text(name):
    return "".join(f"/{SHORT_NAMES.get(a.oid, a.oid.dotted_string)}={a.value}" for rdn in name.rdns for a in rdn)


class Certificate:
    """One X.509 certificate: its names in osslsigncode's form (/CN=...), serial, SHA-256
    fingerprint, validity dates, and the usages it is for (None where it states none)."""

    def __init__(self, pem):
        self.pem = pem
        self.x509 = x509.load_pem_x509_certificate(pem.encode())
        self._init()

    @classmethod
    def from_x509(cls, certificate):
        self = cls.__new__(cls)
        self.x509 = certificate
        self.pem = certificate.public_bytes(Encoding.PEM).decode()
        self._init()
        return self

    def _init(self):
        c = self.x509
        self.subject, self.issuer = name_text(c.subject), name_text(c.issuer)
        self.serial = c.serial_number
        self.fingerprint = ":".join(f"{b:02X}" for b in c.fingerprint(hashes.SHA256()))
        self.not_before = c.not_valid_before.replace(tzinfo=datetime.timezone.utc)
        self.not_after = c.not_valid_after.replace(tzinfo=datetime.timezone.utc)
        try:
            usage = c.extensions.get_extension_for_class(x509.KeyUsage).value
            self.key_usage = [text for field, text in KEY_USAGES if getattr(usage, field)]
        except x509.ExtensionNotFound:
            self.key_usage = None
        try:
            extended = c.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
            self.extended_key_usage = [EXTENDED_USAGES.get(oid, oid.dotted_string) for oid in extended]
        except x509.ExtensionNotFound:
            self.extended_key_usage = None

    def self_signed(self):
        return self.x509.subject == self.x509.issuer and issues(self, self)


def read_certificates(text):
    """The certificates of a PEM text, in its order."""
    return [Certificate(pem) for pem in
            re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n?", text, re.S)]


def issues(issuer, certificate):
    """Whether <issuer>'s key signed <certificate>."""
    if certificate.x509.issuer != issuer.x509.subject:
        return False
    key, c = issuer.x509.public_key(), certificate.x509
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(c.signature, c.tbs_certificate_bytes, padding.PKCS1v15(), c.signature_hash_algorithm)
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(c.signature, c.tbs_certificate_bytes, ec.ECDSA(c.signature_hash_algorithm))
        elif isinstance(key, dsa.DSAPublicKey):
            key.verify(c.signature, c.tbs_certificate_bytes, c.signature_hash_algorithm)
        elif isinstance(key, (ed25519.Ed25519PublicKey, ed448.Ed448PublicKey)):
            key.verify(c.signature, c.tbs_certificate_bytes)
        else:
            return False
    except (InvalidSignature, ValueError, TypeError):
        return False
    return True


#===============================================================================
# The PKCS#7 SignedData of an Authenticode signature, read as far as its first SignerInfo.

def _der(data, at):
    """(tag, start of contents, end of contents) of the DER element at <at>."""
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, at + length


def _children(data, start, end):
    while start < end:
        tag, content, after = _der(data, start)
        yield tag, start, content, after
        start = after


def _oid(data):
    first = data[0]
    parts, value = [first // 40, first % 40], 0
    for byte in data[1:]:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            parts.append(value)
            value = 0
    return ".".join(map(str, parts))


class SignedData:
    """An Authenticode signature's certificates, the one its signer names (issuer and serial
    of the first SignerInfo), and whether that SignerInfo carries a time stamp."""

    def __init__(self, pem_text):
        body = re.search(r"-----BEGIN PKCS7-----(.*?)-----END PKCS7-----", pem_text, re.S)
        if not body:
            raise ReleaseError("signing: the signature is not a PKCS#7 structure")
        der = base64.b64decode("".join(body.group(1).split()))
        self.certificates = [Certificate.from_x509(c) for c in pkcs7.load_der_pkcs7_certificates(der)]
        try:
            _, content, end = _der(der, 0)                                  # ContentInfo
            children = list(_children(der, content, end))
            _, _, explicit, explicit_end = children[1]                      # [0] EXPLICIT
            _, signed, signed_end = _der(der, explicit)                     # SignedData
            signer_infos = list(_children(der, signed, signed_end))[-1]     # SET OF SignerInfo
            _, _, infos, infos_end = signer_infos
            _, _, info, info_end = next(_children(der, infos, infos_end))   # the first SignerInfo
            fields = list(_children(der, info, info_end))
            _, sid_start, sid, sid_end = fields[1]                          # IssuerAndSerialNumber
            (_, issuer_start, _, issuer_end), (_, _, serial, serial_end) = list(_children(der, sid, sid_end))
        except (IndexError, StopIteration, ValueError) as e:
            raise ReleaseError(f"signing: the signature's PKCS#7 names no signer ({e})")
        self.issuer_der = der[issuer_start:issuer_end]
        self.serial = int.from_bytes(der[serial:serial_end], "big", signed=True)
        self.time_stamped = False
        for tag, _, content, after in fields:
            if tag == 0xA1:                                                 # unsignedAttrs
                for _, _, attribute, attribute_end in _children(der, content, after):
                    oid_tag, oid_start, oid_end = _der(der, attribute)
                    if oid_tag == 0x06 and _oid(der[oid_start:oid_end]) in TIME_STAMP_ATTRIBUTES:
                        self.time_stamped = True

    def signer(self):
        """The certificate the SignerInfo names, or None when the signature does not carry it."""
        return next((c for c in self.certificates
                     if c.serial == self.serial and c.x509.issuer.public_bytes() == self.issuer_der), None)


#===============================================================================
def _day(moment):
    return moment.strftime("%Y-%m-%d %H:%M UTC")


def check_certificates(signer, chain, now=None):
    """Stops unless <signer> is valid now and for code signing, and the other certificates given
    with it (<chain>) are exactly its issuers in turn, each valid now too."""
    now = now or datetime.datetime.now(datetime.timezone.utc)
    path, rest = [signer], [c for c in chain if c.fingerprint != signer.fingerprint]
    while rest and not path[-1].self_signed():
        issuer = next((c for c in rest if issues(c, path[-1])), None)
        if issuer is None:
            break
        path.append(issuer)
        rest.remove(issuer)
    if rest:
        raise ReleaseError(f"signing: the chain given is not the signer's: {', '.join(c.subject for c in rest)} "
                           f"issues none of {', '.join(c.subject for c in path)}. Give the signer's certificate "
                           "and the certificates that issued it, in turn")
    for cert in path:
        whose = "the signer's certificate" if cert is signer else "the certificate"
        if now < cert.not_before:
            raise ReleaseError(f"signing: {whose} {cert.subject} is not valid yet: valid from {_day(cert.not_before)} "
                               f"to {_day(cert.not_after)}, and it is {_day(now)}")
        if now > cert.not_after:
            raise ReleaseError(f"signing: {whose} {cert.subject} expired on {_day(cert.not_after)} (valid from "
                               f"{_day(cert.not_before)}); Windows rejects what it signs. Renew it")
    eku = signer.extended_key_usage
    if eku is None or "Code Signing" not in eku:
        raise ReleaseError(f"signing: the signer's certificate {signer.subject} is not for code signing: its "
                           f"extended key usage is {', '.join(eku) if eku else 'not given'}, without Code Signing")
    if signer.key_usage is not None and "Digital Signature" not in signer.key_usage:
        raise ReleaseError(f"signing: the signer's certificate {signer.subject} is not for code signing: its key "
                           f"usage is {', '.join(signer.key_usage)}, without Digital Signature")
