/*
 * Holds the fixed German texts the login sessions show the user, as Latin-1 byte strings in one
 * namespace, so each umlaut is a single \xNN byte. Most are plain messages. kFileNotFound is a
 * printf pattern. UserMessage picks one of the failure sentences for a technical error text. The
 * last four say where a saved remote password is kept.
 */
#pragma once

// The texts the sessions show the user. The program keeps its texts in Latin-1 (the window
// converts them at the toolkit boundary), so umlauts are written as Latin-1 bytes.
namespace SessionTexts {

// A hex escape runs on over every hex digit that follows it, so a literal is broken after \xFC
// wherever the next letter is one of a-f. Unbroken, "\xFCberpr" would read as the escape \xFCbe,
// which is out of range for a char. The adjacent pieces are joined again at compile time.
constexpr const char* kNoAnswer =
    "Die Hauptkasse antwortet nicht!\n\nBitte \xFC"
    "berpr\xFC"
    "fen Sie ihre Netzwerkverbindung und stellen \nSie sicher, dass die Hauptkasse "
    "eingeschaltet ist.";

// Filled with the remote name.
constexpr const char* kFileNotFound =
    "Die erforderliche Datei \"%s\" ist \nauf der Hauptkasse nicht vorhanden!\n\nBitte \xFC"
    "berpr\xFC"
    "fen Sie die Hauptkassen-Installation!";

// English, unlike the texts around it, and with no umlauts, so it needs no split.
constexpr const char* kNoBlock = "No Block from Master";

// Same wording as the closing sentence of kFileNotFound, kept as a text of its own.
constexpr const char* kCheckInstallation = "Bitte \xFC"
                                           "berpr\xFC"
                                           "fen Sie die Hauptkassen-Installation!";

// Shares its second paragraph with kNoPermission, so a change to that wording affects both texts.
constexpr const char* kWrongPin = "Falsche Mitarbernummer oder Pincode!\n\nBitte \xFC"
                                  "berpr\xFC"
                                  "fen Sie Mitarbernummer und Pincode!";

constexpr const char* kNoPermission =
    "Sie besitzen nicht die notwendige Berechtigung!\n\nBitte \xFC"
    "berpr\xFC"
    "fen Sie Mitarbernummer und Pincode!";

constexpr const char* kUnsafeVersion = "Unusable version text from the main register";

// What a technical failure means, for the person at the window (UserMessage).
constexpr const char* kServerRefused =
    "Der Server ist nicht erreichbar.\nBitte pr\xFC"
    "fen Sie die Netzwerkverbindung und versuchen Sie es sp\xE4ter noch einmal.";
// UserMessage gives this for timeouts, missing answers and connection errors. Only its first line
// differs from kServerRefused.
constexpr const char* kServerSilent =
    "Der Server antwortet nicht.\nBitte pr\xFC"
    "fen Sie die Netzwerkverbindung und versuchen Sie es sp\xE4ter noch einmal.";
// Chosen both for no route to host and for an unreachable network, whether matched by error text
// or by error number.
constexpr const char* kNetworkDown = "Das Netzwerk ist nicht erreichbar.\nBitte pr\xFC"
                                     "fen Sie die Netzwerkverbindung.";
constexpr const char* kConnectionLost =
    "Die Verbindung wurde unterbrochen.\nBitte versuchen Sie es noch einmal.";
// The answer to an address already in use; it points at the settings rather than the network.
constexpr const char* kPortBusy =
    "Ein anderes Programm belegt den ben\xF6tigten Port.\nBitte beenden Sie das andere "
    "Programm oder w\xE4hlen Sie in den Einstellungen einen anderen Port.";
// \xFC before "fen" needs the split too, since f is a hex digit.
constexpr const char* kUnknownServer = "Der Name des Servers ist unbekannt.\nBitte pr\xFC"
                                       "fen Sie den Namen in den Einstellungen.";
// Covers every certificate, fingerprint or SSL error text, and sends the user to support.
constexpr const char* kServerNotTrusted = "Die sichere Verbindung zum Server konnte nicht gepr\xFC"
                                          "ft werden.\nBitte wenden Sie sich an den Support.";
// \xDF before "en" is split for the same reason as \xFC before "berpr".
constexpr const char* kNoResources = "Dem Programm fehlen gerade Systemmittel.\nBitte schlie\xDF"
                                     "en Sie andere Programme und versuchen Sie es noch einmal.";
// The fallback when a technical text matches no known meaning and is not German itself; the raw
// text still goes to the details.
constexpr const char* kUnexpected =
    "Ein unerwarteter Fehler ist aufgetreten.\nBitte versuchen Sie es noch einmal; bleibt der "
    "Fehler, geben Sie die Details an den Support weiter.";

// Where a saved remote password is kept (RemotePasswordStore::Status), as the settings dialog
// says it.
constexpr const char* kPasswordInKeyring =
    "Ein gespeichertes Passwort f\xFCr den Fernzugang liegt im Schl\xFC"
    "sselbund des Desktops.";
// These three differ only in why the password sits in the settings file: there is no keyring, the
// keyring refused it, or it moves to the keyring at the next login.
constexpr const char* kPasswordInFileWithoutKeyring =
    "Ein gespeichertes Passwort f\xFCr den Fernzugang liegt verschleiert in Morvana.ini, weil "
    "kein Schl\xFC"
    "sselbund des Desktops verf\xFC"
    "gbar ist.";
constexpr const char* kPasswordInFileKeyringRefused =
    "Das gespeicherte Passwort f\xFCr den Fernzugang liegt verschleiert in Morvana.ini, weil der "
    "Schl\xFC"
    "sselbund des Desktops es nicht angenommen hat.";
constexpr const char* kPasswordInFileUntilNextSave =
    "Das gespeicherte Passwort f\xFCr den Fernzugang liegt noch verschleiert in Morvana.ini; "
    "bei der n\xE4"
    "chsten Anmeldung kommt es in den Schl\xFC"
    "sselbund des Desktops.";

} // namespace SessionTexts
