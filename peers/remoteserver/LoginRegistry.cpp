/*
 * Keeps the entries of connected clients in a list guarded by the registry mutex. Record updates
 * an entry in place or appends one under the next id. AppendLists copies every entry into six
 * parallel list fields, one item per entry in list order.
 */
#include "LoginRegistry.h"

#include "ListJoiner.h"

int32_t LoginRegistry::Record(const LoginEntry& entry) {
    ryMutexLocker lock(&mMutex);
    LoginEntry* stored = entry.id != 0 ? Find(entry.id) : nullptr;
    if (!stored) {
        stored = mEntries.AppendPtr(new LoginEntry, true)->GetMember();
        stored->id = ++mLastId;
    }
    int32_t id = stored->id;
    *stored = entry;
    stored->id = id;
    return id;
}

void LoginRegistry::Remove(int32_t id) {
    ryMutexLocker lock(&mMutex);
    if (LoginEntry* entry = Find(id))
        mEntries.RemovePtr(entry, true);
}

void LoginRegistry::AppendLists(ryMessage& reply) {
    ListJoiner ids, descs, ips, osUsers, osDescs, hostNames;
    {
        ryMutexLocker lock(&mMutex);
        for (const LoginEntry* entry : mEntries) {
            ids.Add(entry->id);
            descs.Add(entry->desc);
            ips.Add(entry->ip);
            osUsers.Add(entry->osUser);
            osDescs.Add(entry->osDesc);
            hostNames.Add(entry->hostName);
        }
    }
    // The fields are set after the lock is released, from the text the joiners have already built.
    ids.SetField(reply, "ids");
    descs.SetField(reply, "descs");
    ips.SetField(reply, "ips");
    osUsers.SetField(reply, "osusers");
    osDescs.SetField(reply, "osdescs");
    hostNames.SetField(reply, "hostnames");
}

bool LoginRegistry::Contains(int32_t id) {
    ryMutexLocker lock(&mMutex);
    return Find(id) != nullptr;
}

// Callers must hold mMutex.
LoginEntry* LoginRegistry::Find(int32_t id) {
    for (LoginEntry* entry : mEntries)
        if (entry->id == id)
            return entry;
    return nullptr;
}
