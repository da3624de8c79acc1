#pragma once

#include "ryIni.h"
#include "ryObject.h"
#include "ryString.h"

#include <cstddef>
#include <vector>

// The program's settings in its configuration file: every section, key and default lives in
// one table here, and values are checked where they are read. A bad value is logged once per
// read (section, key and the text as stored) and its default is used instead; the file keeps
// what the user wrote. Keys are read and written exactly as the file has always held them.
// Used by the GUI thread only; the workers get their values through their setters.
class LoginSettings : public ryObject {
public:
    enum class Key {
        Debug,
        Employee,
        Pin,
        MasterServer,
        MasterPort,
        Adapter,
        IpAddress,
        Netmask,
        InstallId,
        AutoSearch,
        ConnectAtStart,
        SearchId,
        DiscoverAddress,
        DiscoverPort,
        DiscoverAnswerPort,
        User,
        Password,
        Server,
        Port,
        PublicAddress,
        Fingerprint,
        CaFile,
        // Command templates of the remote tools (ToolCommand: "%d" the local port, "%s" the
        // host, "%i" the installation id).
        ToolSsh,
        ToolFileCopy,
        ToolBrowser,
        ToolVnc,
        // Installation ids as lists (GetIds): the favourites in the order they were marked,
        // the installations last used, most recent first.
        Favourites,
        Recent,
    };
    // How a value is read: Number is a whole number, Port one of 1-65535 in digits only, Host
    // a host name or IPv4 address (or empty: none set), Flag on exactly when "1", Secret
    // stored scrambled, Fingerprint a certificate's SHA-256 in hex. Ports and hosts follow the
    // rules of ryHostPort, which every tunnel target passes too.
    enum class Kind { Text, Number, Port, Host, Flag, Secret, Fingerprint };

    struct Entry {
        Key key;
        const char* section;
        const char* name;
        Kind kind;
        const char* defaultText;
        // Stored with its default the first time it is read and missing, so that the user
        // finds it in the file to change.
        bool writeBack;
    };

    static const Entry& Describe(Key key);
    // Whether text is a value the key may hold, by the rule its reading applies: what the
    // settings dialog checks before it stores a value.
    static bool Accepts(Key key, const ryString& text);
    static const char* DefaultText(Key key);
    static int DefaultNumber(Key key);

    // Opens (or creates) the file readable by its owner alone: it holds the saved secrets.
    // Throws when it cannot be read or made.
    void Open(const char* path);
    // Stores the default of every key marked writeBack that the file lacks, in the table's
    // order, without reading any value: done once after Open, so that the user finds those
    // keys in the file to change whether or not the program has read them yet.
    void StoreMissingDefaults();
    ryString GetContent() const { return mIni.GetContent(); }

    // [Remote] "PublicAddress" defaults to the server's name. A Host that is none is
    // reported and read as its default.
    ryString GetText(Key key);
    int GetNumber(Key key);
    bool GetFlag(Key key);
    // Upper-case hex without colons; empty when none is set. A text that is no SHA-256 is
    // logged and returned as it stands, so that the connection refuses it rather than falling
    // back to a weaker check of the server.
    ryString GetFingerprint();
    // The secret as typed; saved tells whether one is stored (a value in plain form, from
    // older files, is returned unchanged).
    ryString GetSecret(Key key, bool& saved);

    void SetText(Key key, const char* value);
    void SetNumber(Key key, int value);
    void SetFlag(Key key, bool value);
    // Scrambles plain and stores it when save is set (an empty value otherwise); returns the
    // scrambled text, which is also what the main register expects of a PIN.
    ryString StoreSecret(Key key, const ryString& plain, bool save);

    // The lists of installation ids (Favourites, Recent): ids joined by ",", blanks around
    // them allowed. An item that is no id (a whole number above 0) is logged and skipped, a
    // repeated id read once, favourites beyond kMaxFavourites logged and left unread, recent
    // ones beyond kRecentCount forgotten. What the user may have written is never dropped:
    // writing a list keeps the items it skipped after the ids.
    static constexpr size_t kMaxFavourites = 500;
    static constexpr size_t kRecentCount = 5;
    std::vector<int> GetIds(Key key);
    // Marks or unmarks one favourite (a new one goes last, none beyond kMaxFavourites);
    // writes only on a change.
    void SetFavourite(int id, bool on);
    // The installation was just used: first among the recent ones, the oldest beyond
    // kRecentCount forgotten.
    void NoteUsed(int id);

private:
    struct IdList;
    IdList ReadIds(Key key);
    void StoreIds(Key key, const IdList& list);
    ryString Read(const Entry& entry);
    void ReportBad(const Entry& entry, const ryString& text, const char* why);

    ryIni mIni;
};
