#pragma once

// The texts of the login window. The program keeps its texts in Latin-1 (they are converted
// at the toolkit boundary), so umlauts are written as Latin-1 bytes.
namespace LoginTexts {

constexpr const char* kTitle = "Morvana - Anmeldung    Version %s";
constexpr const char* kInstallationTitle = "Morvana - %s";
constexpr const char* kTooltip = "Morvana";

constexpr const char* kCancel = "Abbrechen";
constexpr const char* kBack = "Zur\xFC"
                              "ck";
constexpr const char* kQuit = "Beenden";
constexpr const char* kLogin = "Anmelden";

constexpr const char* kSearching = "Hauptkasse wird gesucht...\n\nBitte Warten!";
constexpr const char* kConnectingRegister =
    "Verbindung zur Hauptkasse wird hergestellt...\n\nBitte Warten!";
constexpr const char* kConnectingServer = "Bitte Warten!\n\nVerbindung wird aufgebaut...";
constexpr const char* kConnecting = "Bitte Warten!\n\nVerbindung wird hergestellt!";
// Filled with the file name.
constexpr const char* kLoading = "Bitte Warten!\n\nDatei %s wird geladen...";
constexpr const char* kLoginRefused = "Anmeldung wurde verweigert!\nBitte \xFC"
                                      "berpr\xFC"
                                      "fen Sie Benutzername und Passwort!";
constexpr const char* kNotFound =
    "Die Hauptkasse wurde nicht gefunden!\n\nBitte \xFC"
    "berpr\xFC"
    "fen Sie ihre Netzwerkverbindung und stellen \nSie sicher, dass die Hauptkasse "
    "eingeschaltet ist.";
constexpr const char* kErrorCaption = "Fehler";
constexpr const char* kOnline = "Online";
constexpr const char* kOfflineSince = "Offline seit ";

} // namespace LoginTexts
