#pragma once

#include "ryString.h"

// The remote server's TLS identity in its data folder: "server.key" (EC P-256, PEM, mode
// 0600) and "server.crt" (self-signed, PEM, CN and subjectAltName DNS of the host name, DNS
// localhost and IP 127.0.0.1, valid for kValidDays). Clients pin its fingerprint.
// Threads: stateless; any thread, but only one process should create the files at a time.
class ServerCertificate {
public:
    static constexpr int kValidDays = 5 * 365;

    // folder: the data folder (created with mode 0700 when missing).
    explicit ServerCertificate(const char* folder);

    // Creates key and certificate unless both exist; true when it created them. Raises when
    // the folder or the files cannot be written, and when the folder is not this process's
    // user's alone (another owner, or group or others may write).
    bool Ensure(const char* hostName) const;
    // The SHA-256 of the certificate's DER form, upper-case hex pairs joined by ':'. Raises
    // when the certificate cannot be read.
    ryString GetFingerprint() const;

    const ryString& GetKeyFile() const { return mKeyFile; }
    const ryString& GetCertificateFile() const { return mCertificateFile; }

private:
    void CheckFolder() const;
    void Create(const char* hostName) const;

    ryString mFolder;
    ryString mKeyFile;
    ryString mCertificateFile;
};
