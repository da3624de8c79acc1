/*
 * Decides where the remote password is kept: the desktop keyring or the scrambled value in the
 * configuration file. Load asks the keyring first and then the file. Save writes the user name,
 * then either stores the password in one of the two places or clears both. It records in
 * mKeyringRefused whether the keyring turned the last password down. Describe combines that flag
 * with the keyring's answer and the file's content into a Status, and Sentence turns a Status into
 * the dialog's text.
 */
#include "RemotePasswordStore.h"

#include "SessionTexts.h"

namespace {

using Key = LoginSettings::Key;

} // namespace

RemotePasswordStore::RemotePasswordStore(LoginSettings& settings, PasswordKeyring& keyring)
    : mSettings(settings), mKeyring(keyring) {}

// Reads the secret only for its saved flag; the decoded copy is handed to Wipe before returning.
bool RemotePasswordStore::FileHoldsPassword() {
    bool saved = false;
    ryString secret = mSettings.GetSecret(Key::Password, saved);
    PasswordKeyring::Wipe(secret);
    return saved;
}

RemotePasswordStore::Place RemotePasswordStore::Load(ryString& password) {
    // Cleared first, so a password left over from an earlier call never comes back with a failed
    // lookup.
    password.Clear();
    ryString server = mSettings.GetText(Key::Server);
    ryString user = mSettings.GetText(Key::User);
    // The keyring's entries are a user's; without a name there is none to ask for.
    if (!user.IsEmpty() && mKeyring.Available() && mKeyring.Lookup(server, user, password)) {
        Log(1, "Password: the remote password of %s on %s comes from the desktop's keyring",
            user.GetText(), server.GetText());
        return Place::kKeyring;
    }
    bool saved = false;
    password = mSettings.GetSecret(Key::Password, saved);
    if (!saved)
        return Place::kNone;
    Log(1, "Password: the remote password of %s on %s comes from Morvana.ini", user.GetText(),
        server.GetText());
    return Place::kFile;
}

RemotePasswordStore::Place RemotePasswordStore::Save(const ryString& user, const ryString& password,
                                                     bool save) {
    ryString server = mSettings.GetText(Key::Server);
    ryString previous = mSettings.GetText(Key::User);
    mSettings.SetText(Key::User, user.GetText());
    // Taken before anything below changes the file, so the log can tell a move from the file apart
    // from a first store.
    bool inFile = FileHoldsPassword();
    // The file names one user; an entry of the one it named before would never be read again.
    bool otherUser = !previous.IsEmpty() && previous != user;
    // Reset on every save, so Describe only ever reflects the latest one.
    mKeyringRefused = false;

    if (!save) {
        mSettings.StoreSecret(Key::Password, ryString(), false);
        if (!mKeyring.Available()) {
            Log("Password: \"Passwort speichern\" is off; Morvana.ini holds no remote password "
                "of %s on %s (no keyring to ask)",
                user.GetText(), server.GetText());
            return Place::kNone;
        }
        bool removed = mKeyring.Remove(server, user);
        if (otherUser)
            removed = mKeyring.Remove(server, previous) && removed;
        Log(removed ? "Password: \"Passwort speichern\" is off; neither the desktop's keyring nor "
                      "Morvana.ini holds a remote password of %s on %s"
                    : "Password: \"Passwort speichern\" is off; Morvana.ini holds no remote "
                      "password of %s on %s, the desktop's keyring could not remove its own",
            user.GetText(), server.GetText());
        return Place::kNone;
    }

    if (mKeyring.Available()) {
        if (mKeyring.Store(server, user, password)) {
            if (otherUser)
                mKeyring.Remove(server, previous);
            // Only once the keyring holds it: a failure above keeps the file as it was.
            mSettings.SetText(Key::Password, "");
            Log(inFile ? "Password: the remote password of %s on %s moved from Morvana.ini to "
                         "the desktop's keyring"
                       : "Password: the remote password of %s on %s stored in the desktop's "
                         "keyring",
                user.GetText(), server.GetText());
            return Place::kKeyring;
        }
        // An older entry would be read before the file at the next start.
        mKeyring.Remove(server, user);
        mKeyringRefused = true;
        Log("Password: the desktop's keyring did not take the remote password of %s on %s; it is "
            "kept scrambled in Morvana.ini",
            user.GetText(), server.GetText());
    } else {
        Log("Password: no keyring on this desktop; the remote password of %s on %s is kept "
            "scrambled in Morvana.ini",
            user.GetText(), server.GetText());
    }
    // Reached both when there is no keyring and when the keyring refused; in both cases the file
    // gets the scrambled password.
    mSettings.StoreSecret(Key::Password, password, true);
    return Place::kFile;
}

// Checked in this order: no keyring means the file, whatever it holds; a keyring with an empty
// file means kKeyring. Only Save sets mKeyringRefused, so after a restart a file password shows as
// kFileUntilNextSave until the next save.
RemotePasswordStore::Status RemotePasswordStore::Describe() {
    if (!mKeyring.Available())
        return Status::kFileWithoutKeyring;
    if (!FileHoldsPassword())
        return Status::kKeyring;
    return mKeyringRefused ? Status::kFileKeyringRefused : Status::kFileUntilNextSave;
}

const char* RemotePasswordStore::Sentence(Status status) {
    switch (status) {
    case Status::kKeyring:
        return SessionTexts::kPasswordInKeyring;
    case Status::kFileWithoutKeyring:
        return SessionTexts::kPasswordInFileWithoutKeyring;
    case Status::kFileKeyringRefused:
        return SessionTexts::kPasswordInFileKeyringRefused;
    case Status::kFileUntilNextSave:
        // Falls through to the shared return, which also covers a value outside the enum.
        break;
    }
    return SessionTexts::kPasswordInFileUntilNextSave;
}
