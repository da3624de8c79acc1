#pragma once

// The texts the sessions show the user. The program keeps its texts in Latin-1 (the window
// converts them at the toolkit boundary), so umlauts are written as Latin-1 bytes.
namespace SessionTexts {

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

constexpr const char* kNoBlock = "No Block from Master";

constexpr const char* kCheckInstallation = "Bitte \xFC"
                                           "berpr\xFC"
                                           "fen Sie die Hauptkassen-Installation!";

constexpr const char* kWrongPin = "Falsche Mitarbernummer oder Pincode!\n\nBitte \xFC"
                                  "berpr\xFC"
                                  "fen Sie Mitarbernummer und Pincode!";

constexpr const char* kNoPermission =
    "Sie besitzen nicht die notwendige Berechtigung!\n\nBitte \xFC"
    "berpr\xFC"
    "fen Sie Mitarbernummer und Pincode!";

constexpr const char* kUnsafeVersion = "Unusable version text from the main register";

} // namespace SessionTexts
