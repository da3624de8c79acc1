#pragma once
#include "ryString.h"

#include <openssl/types.h>

// Certificate fingerprints as the TLS connections pin them and as settings store them: the
// SHA-256 of a certificate's DER form, written "AB:CD:..."; read with or without colons, in
// either case. Free functions, so that code that only checks a fingerprint text (the
// settings) needs no socket.
// Threads: stateless; any thread.

// Hex digits only, upper case; false when the text is empty or not hex with colons.
bool NormaliseFingerprint(const char* text, ryString& hex);
// Whether two hex fingerprints name the same digest; colons and case are ignored, a text that
// is not hex matches nothing.
bool FingerprintsMatch(const char* a, const char* b);
// "AB:CD:..." of the SHA-256 of the certificate's DER form; empty when it cannot be made.
ryString FingerprintOf(X509* certificate);
// The fingerprint of the PEM file's (first) certificate; raises when the file holds none.
ryString CertificateFingerprint(const char* pemFile);
