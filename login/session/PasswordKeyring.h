#pragma once

#include "ryString.h"

// A keyring that keeps the remote password of a user on a server (the remote server's name as
// the settings hold it). Texts are in the process code page. An interface, so that
// RemotePasswordStore's choice between the keyring and the configuration file can be tested
// with a fake; the desktop's keyring is SecretServiceKeyring. Calls may block until the keyring
// answers. No implementation ever logs a password.
class PasswordKeyring {
public:
    virtual ~PasswordKeyring() = default;

    // Whether the keyring answers now.
    virtual bool Available() = 0;
    // The password kept for user on server: true with password set when there is one; false
    // with password empty when there is none or the keyring failed.
    virtual bool Lookup(const ryString& server, const ryString& user, ryString& password) = 0;
    // Keeps password for user on server, in place of one kept before; false when the keyring
    // refused it or failed.
    virtual bool Store(const ryString& server, const ryString& user, const ryString& password) = 0;
    // Removes the password kept for user on server; true when the keyring holds none for them
    // afterwards (also when it held none), false when it failed.
    virtual bool Remove(const ryString& server, const ryString& user) = 0;

    // Overwrites the bytes of a text that held a password, then empties it.
    static void Wipe(ryString& text);
};
