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
// The lists' button to the open connections, filled with their number.
constexpr const char* kConnectionsButton = "Verbindungen (%d)";

// The installations list: the first entry of the drop-down of the last ones used, and the
// context menu of a line.
constexpr const char* kRecent = "Zuletzt";
constexpr const char* kFavourite = "Favorit";
constexpr const char* kNoFavourite = "Kein Favorit";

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
constexpr const char* kQuestionCaption = "Frage";
constexpr const char* kYes = "Ja";
constexpr const char* kNo = "Nein";

constexpr const char* kEmptyLogin = "Bitte geben Sie Benutzername und Passwort ein.";
// Filled with the minutes left.
constexpr const char* kLoginLocked =
    "Zu viele fehlgeschlagene Anmeldungen!\nDie Anmeldung ist f\xFC"
    "r %d Minute(n) gesperrt. Bitte versuchen Sie es danach noch einmal.";
constexpr const char* kAdminRunning =
    "Das Verwaltungsprogramm l\xE4uft.\n\nWenn Sie fertig sind, beenden Sie es dort; danach "
    "geht es hier weiter.";
constexpr const char* kEndAdmin = "Programm beenden";
constexpr const char* kAskEndAdmin =
    "Soll das Verwaltungsprogramm jetzt beendet werden?\nNicht gespeicherte Eingaben gehen "
    "dabei verloren.";
constexpr const char* kAskReplaceRemoteAdmin =
    "Das Verwaltungsprogramm l\xE4uft bereits.\nSoll es beendet und neu gestartet werden?";
constexpr const char* kOnline = "Online";
constexpr const char* kOfflineSince = "Offline seit ";

} // namespace LoginTexts
