#pragma once

#include "ryString.h"

// One installation of the remote server's lists, as the dialog shows and connects to it.
// Rows are kept in a rySortList in the German order of their descriptions (ryGermanCollation),
// fixed when the row is made. GUI thread only.
class InstData {
public:
    InstData(int id, const char* description, const char* state, const char* address, int port,
             const char* key, const char* masterServer, int masterPort, const char* ssl,
             const char* version, long connections);
    virtual ~InstData() = default;

    const ryString& GetSortKey() const { return mSortKey; }

    int mId;
    ryString mDescription;
    // Last seen, seconds since 1970 as decimal text; empty when never seen.
    ryString mState;
    ryString mAddress;
    int mPort;
    ryString mKey;
    ryString mMasterServer;
    int mMasterPort;
    // "K" or "Z": the tunnel runs over TLS; "V" or "Z": so does the login tunnel.
    ryString mSsl;
    ryString mVersion;
    long mConnections;

private:
    ryString mSortKey;
};

// One login of the remote server's lists, sorted as the installations are. GUI thread only.
class LoginData {
public:
    LoginData(int id, const char* description, const char* address, const char* hostName,
              const char* osUser, const char* osDescription);
    virtual ~LoginData() = default;

    const ryString& GetSortKey() const { return mSortKey; }

    int mId;
    ryString mDescription;
    ryString mAddress;
    ryString mHostName;
    ryString mOsUser;
    ryString mOsDescription;

private:
    ryString mSortKey;
};
