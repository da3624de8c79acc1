#pragma once

#include "TunnelTransport.h"
#include "ryMessage.h"
#include "ryObject.h"
#include "ryString.h"

#include <cstddef>
#include <ctime>
#include <set>
#include <vector>

// The remote server's two lists, installations and logins, as typed rows. A reply carries
// each column as one field of items joined by 0x08 ("ids", "descs", ...); the rows are read
// by the fields' names. A row that lacks a column (its list ends early) or whose number
// cannot be read is left out with a log line; the others are kept. Texts stay as the wire
// has them (Latin-1), and both lists are in the German order of their names
// (ryGermanCollation), rows of the same name by id.
// Threads: one thread at a time (the dialog's).
class RemoteLists : public ryObject {
public:
    // An installation seen less than this many seconds ago is online.
    static constexpr long kOnlineSeconds = 1200;

    struct Installation {
        int id = 0;
        ryString name;
        // When the remote server last heard of it, seconds since 1970; seen is false when
        // it never did.
        bool seen = false;
        time_t lastSeen = 0;
        // Seen less than kOnlineSeconds before the lists' time (SetTime).
        bool online = false;
        ryString version;
        // Its tunnel server, which the tunnels to it go through.
        ryString address;
        int port = 0;
        ryString key;
        // Its main register, as the installation's network sees it.
        ryString masterServer;
        int masterPort = 0;
        // How its own tunnels travel, and those to a login's desktop while connected to it.
        TunnelTransport transport = TunnelTransport::kReliableUdp;
        TunnelTransport loginDesktopTransport = TunnelTransport::kReliableUdp;
        // The support connections open to it, as the remote server counts them.
        long connections = 0;
        // One of the ids given to SetFavourites.
        bool favourite = false;
    };

    struct Login {
        int id = 0;
        ryString name;
        ryString address;
        ryString hostName;
        ryString osUser;
        ryString osDescription;
    };

    // Which installations a view shows: those whose name holds search (German folding, see
    // ryGermanCollation::Contains), and of those only the online ones, only the favourites,
    // or both.
    struct Filter {
        ryString search;
        bool onlineOnly = false;
        bool favouritesOnly = false;
    };

    // Replaces the installations with those of a "login" or "getinstallations" reply, online
    // as of now; the favourites stay.
    void TakeInstallations(const ryMessage& reply, time_t now);
    // Replaces the logins with those of a "getlogins" reply, without ownLoginId (the user's
    // own login is no place to connect to).
    void TakeLogins(const ryMessage& reply, int ownLoginId);

    // The installations marked as favourites (kept elsewhere); ids not in the list are kept
    // for when they come.
    void SetFavourites(const std::set<int>& ids);
    const std::set<int>& GetFavourites() const { return mFavourites; }
    // Marks the installations online that were seen less than kOnlineSeconds before now.
    void SetTime(time_t now);

    // The installations the filter lets through and the logins whose names hold search, in
    // the lists' order. The pointers stay valid until the next Take of that list.
    std::vector<const Installation*> Installations(const Filter& filter) const;
    std::vector<const Login*> Logins(const ryString& search) const;
    size_t InstallationCount() const { return mInstallations.size(); }
    size_t LoginCount() const { return mLogins.size(); }
    // Null when the list holds no row of that id.
    const Installation* FindInstallation(int id) const;
    const Login* FindLogin(int id) const;

private:
    class Columns;
    // A row's items into row; false (logged) when a number is none.
    static bool ReadInstallation(const Columns& columns, int32_t row, Installation& installation);
    static bool ReadLogin(const Columns& columns, int32_t row, Login& login);
    void MarkFavourites();

    std::vector<Installation> mInstallations;
    std::vector<Login> mLogins;
    std::set<int> mFavourites;
};
