#pragma once

#include "LoginSettings.h"
#include "PasswordKeyring.h"
#include "ryObject.h"
#include "ryString.h"

// Where the saved remote password is kept ("Passwort speichern" of the remote login): in the
// desktop's keyring when it has one, the entry named by the server ([Remote] "Server") and the
// user ([Remote] "User"), and then [Remote] "Password" in the configuration file is empty;
// without a keyring (or when it refuses the password) scrambled in the file, as before. A
// password the file holds from before is read as before and moves to the keyring at the next
// save. Reading asks the keyring first, then the file.
// Log lines say where a password went, never the password. GUI thread only, like the settings;
// both the settings and the keyring must outlive the store.
class RemotePasswordStore : public ryObject {
public:
    enum class Place { kNone, kKeyring, kFile };
    // Where a saved password is kept, with the reason, for the settings dialog.
    enum class Status {
        kKeyring,            // the keyring has one or takes the next one; the file holds none
        kFileWithoutKeyring, // the file, since no keyring answers
        kFileKeyringRefused, // the file, since the keyring did not take the last one
        kFileUntilNextSave,  // the file from before; the next save moves it to the keyring
    };

    RemotePasswordStore(LoginSettings& settings, PasswordKeyring& keyring);

    // The saved password of the user the settings name on their server, and where it came
    // from; kNone (password empty) when none is saved.
    Place Load(ryString& password);
    // After a remote login as user: stores the user name and, with save, the password in the
    // keyring, else scrambled in the file; without save no password is kept anywhere (the
    // keyring's entry goes, the file's value is emptied). A keyring entry of the user the
    // settings named before goes too, as the file only ever held one. Returns where the
    // password is kept now (kNone without save).
    Place Save(const ryString& user, const ryString& password, bool save);
    // Asks the keyring whether it answers.
    Status Describe();
    // The German sentence for status (Latin-1), as the settings dialog shows it.
    static const char* Sentence(Status status);

private:
    // Whether [Remote] "Password" holds a value.
    bool FileHoldsPassword();

    LoginSettings& mSettings;
    PasswordKeyring& mKeyring;
    // The keyring refused the last password saved; it went to the file.
    bool mKeyringRefused = false;
};
