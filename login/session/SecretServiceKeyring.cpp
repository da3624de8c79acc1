#include "SecretServiceKeyring.h"

#include "ryCodepage.h"

#include <libsecret/secret.h>

// What the keyring holds of libsecret: the schema of the items, and a reference to the session
// bus connection (libsecret's own service sits on the same one).
struct SecretServiceKeyring::Glib {
    SecretSchema* schema = nullptr;
    GDBusConnection* bus = nullptr;
};

namespace {

// A text of the program as the service takes it: UTF-8 (the process code page converted;
// without one the bytes as they are, which must then be UTF-8). Its bytes are wiped when it
// goes, since it may be a password.
class Utf8Text {
public:
    explicit Utf8Text(const ryString& text) {
        const ryCodepage* codepage = ryCodepage::GetInstance();
        if (codepage->GetCodepage() == ryCodepage::kNone)
            mText = text;
        else
            codepage->ToUtf8(text.GetText(), mText);
        mValid = g_utf8_validate(mText.GetText(), mText.GetLength(), nullptr);
    }
    ~Utf8Text() { PasswordKeyring::Wipe(mText); }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;

    const char* Get() const { return mText.GetText(); }
    bool IsValid() const { return mValid; }

private:
    ryString mText;
    bool mValid = false;
};

// A UTF-8 text from the service in the process code page.
void FromUtf8(const char* text, ryString& out) {
    const ryCodepage* codepage = ryCodepage::GetInstance();
    if (codepage->GetCodepage() == ryCodepage::kNone)
        out = text;
    else
        codepage->FromUtf8(text, out);
}

// The message of a GError, which it frees.
ryString TakeMessage(GError* error) {
    ryString message(error && error->message ? error->message : "unknown error");
    if (error)
        g_error_free(error);
    return message;
}

} // namespace

SecretServiceKeyring::SecretServiceKeyring() : mGlib(std::make_unique<Glib>()) {
    mGlib->schema =
        secret_schema_new(kSchemaName, SECRET_SCHEMA_NONE, "server", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "user", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
}

SecretServiceKeyring::~SecretServiceKeyring() {
    // libsecret's one service object of the process (and its session with the service) goes,
    // and with the last reference the bus connection.
    secret_service_disconnect();
    if (mGlib->bus)
        g_object_unref(mGlib->bus);
    secret_schema_unref(mGlib->schema);
}

void SecretServiceKeyring::Report(const char* what, const char* reason) {
    ryString text;
    text.Format("%s: %s", what, reason);
    if (text == mLastReport)
        return;
    mLastReport = text;
    Log("Keyring: %s", text.GetText());
}

bool SecretServiceKeyring::ConnectBus() {
    if (mGlib->bus && !g_dbus_connection_is_closed(mGlib->bus))
        return true;
    if (mGlib->bus) {
        // The bus went away, and with it libsecret's service on it: both are made anew.
        secret_service_disconnect();
        g_clear_object(&mGlib->bus);
    }
    GError* error = nullptr;
    mGlib->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!mGlib->bus) {
        Report("no session bus", TakeMessage(error).GetText());
        return false;
    }
    if (g_dbus_connection_is_closed(mGlib->bus)) {
        // GLib hands out the closed connection for as long as anything still refers to it.
        g_clear_object(&mGlib->bus);
        Report("no session bus", "the connection to it is closed");
        return false;
    }
    // GLib ends the process when the session bus connection closes; the program goes on
    // without the keyring instead.
    g_dbus_connection_set_exit_on_close(mGlib->bus, FALSE);
    return true;
}

bool SecretServiceKeyring::Available() {
    if (!ConnectBus())
        return false;
    GError* error = nullptr;
    // Opening a session asks the service itself, so that a bus without one answers no.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        Report("no secret service on the session bus", TakeMessage(error).GetText());
        return false;
    }
    g_object_unref(service);
    mLastReport.Clear();
    return true;
}

bool SecretServiceKeyring::Lookup(const ryString& server, const ryString& user,
                                  ryString& password) {
    PasswordKeyring::Wipe(password);
    Utf8Text server8(server), user8(user);
    if (!server8.IsValid() || !user8.IsValid()) {
        Report("lookup", "the server or user name is no valid UTF-8");
        return false;
    }
    if (!ConnectBus())
        return false;
    GError* error = nullptr;
    // Non-pageable memory, which secret_password_free wipes.
    gchar* found = secret_password_lookup_nonpageable_sync(
        mGlib->schema, nullptr, &error, "server", server8.Get(), "user", user8.Get(), nullptr);
    if (error) {
        secret_password_free(found);
        Report("lookup failed", TakeMessage(error).GetText());
        return false;
    }
    mLastReport.Clear();
    if (!found)
        return false;
    FromUtf8(found, password);
    secret_password_free(found);
    return true;
}

bool SecretServiceKeyring::Store(const ryString& server, const ryString& user,
                                 const ryString& password) {
    ryString label;
    // What the desktop's keyring manager shows for the item.
    label.Format("Morvana Login: Passwort von %s auf %s", user.GetText(), server.GetText());
    Utf8Text server8(server), user8(user), password8(password), label8(label);
    if (!server8.IsValid() || !user8.IsValid() || !password8.IsValid() || !label8.IsValid()) {
        Report("store", "the server name, user name or password is no valid UTF-8");
        return false;
    }
    if (!ConnectBus())
        return false;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        mGlib->schema, SECRET_COLLECTION_DEFAULT, label8.Get(), password8.Get(), nullptr, &error,
        "server", server8.Get(), "user", user8.Get(), nullptr);
    if (!stored) {
        Report("store failed", TakeMessage(error).GetText());
        return false;
    }
    mLastReport.Clear();
    return true;
}

bool SecretServiceKeyring::Remove(const ryString& server, const ryString& user) {
    Utf8Text server8(server), user8(user);
    if (!server8.IsValid() || !user8.IsValid()) {
        Report("remove", "the server or user name is no valid UTF-8");
        return false;
    }
    if (!ConnectBus())
        return false;
    GError* error = nullptr;
    // False without an error when there was nothing to remove.
    secret_password_clear_sync(mGlib->schema, nullptr, &error, "server", server8.Get(), "user",
                               user8.Get(), nullptr);
    if (error) {
        Report("remove failed", TakeMessage(error).GetText());
        return false;
    }
    mLastReport.Clear();
    return true;
}
