#pragma once

#include "ryList.h"
#include "ryMessage.h"
#include "ryMutex.h"
#include "ryString.h"

#include <cstdint>

// One client connected to the remote server, as the logins list shows it.
struct LoginEntry {
    int32_t id = 0;
    ryString desc;
    ryString ip;
    ryString osUser;
    ryString osDesc;
    ryString hostName;
};

// The clients connected now: one entry per connection that announced itself ("init") or
// logged in, until the connection ends. Ids count up from 1 and are never reused.
// Threads: any connection thread may call any operation; each holds the registry's mutex
// briefly.
class LoginRegistry {
public:
    // Stores entry under entry.id, or under a new id when entry.id is 0 or no longer present;
    // the id it was stored under.
    int32_t Record(const LoginEntry& entry);
    void Remove(int32_t id);
    // Whether a client with this id is connected now.
    bool Contains(int32_t id);
    // Adds the lists "ids", "descs", "ips", "osusers", "osdescs", "hostnames".
    void AppendLists(ryMessage& reply);

private:
    LoginEntry* Find(int32_t id);

    ryMutex mMutex{"LoginRegistry::mMutex"};
    ryList<LoginEntry> mEntries;
    int32_t mLastId = 0;
};
