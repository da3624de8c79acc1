#pragma once

#include "PasswordKeyring.h"
#include "ryObject.h"

#include <memory>

// The desktop's keyring: a freedesktop Secret Service (GNOME Keyring or any other) on the
// session bus, through libsecret. Each password is an item of the schema kSchemaName with
// the attributes "server" and "user", in the default collection; the service may ask the user
// to unlock it. The texts go to the service as UTF-8. Failures are logged with the service's
// reason, a repeated reason once; passwords never.
// libsecret keeps one connection to the service per process, which the destructor drops
// (secret_service_disconnect). The session bus connection is told not to end the process when
// the bus goes away (GLib's default for it). One thread at a time: the GUI thread.
class SecretServiceKeyring : public PasswordKeyring, public ryObject {
public:
    static constexpr const char* kSchemaName = "de.morvana.Login.RemotePassword";

    SecretServiceKeyring();
    ~SecretServiceKeyring() override;
    SecretServiceKeyring(const SecretServiceKeyring&) = delete;
    SecretServiceKeyring& operator=(const SecretServiceKeyring&) = delete;

    bool Available() override;
    bool Lookup(const ryString& server, const ryString& user, ryString& password) override;
    bool Store(const ryString& server, const ryString& user, const ryString& password) override;
    bool Remove(const ryString& server, const ryString& user) override;

private:
    struct Glib;

    // The session bus, connected when needed; false (logged) when there is none.
    bool ConnectBus();
    // Logs what failed and why, unless the same was logged last.
    void Report(const char* what, const char* reason);

    std::unique_ptr<Glib> mGlib;
    ryString mLastReport;
};
