/*
 * Constructs the rows of the installation and login lists, copying every field and computing each
 * row's German sort key once from its description. The key is built from mDescription, which is
 * declared before mSortKey and so is already set when the key is initialised.
 */
#include "InstData.h"

#include "ryGermanCollation.h"

InstData::InstData(int id, const char* description, const char* state, const char* address,
                   int port, const char* key, const char* masterServer, int masterPort,
                   const char* ssl, const char* version, long connections)
    : mId(id), mDescription(description), mState(state), mAddress(address), mPort(port), mKey(key),
      mMasterServer(masterServer), mMasterPort(masterPort), mSsl(ssl), mVersion(version),
      mConnections(connections), mSortKey(ryGermanCollation::SortKey(mDescription)) {}

// Same scheme for a login row: fields copied, sort key from the already initialised description.
LoginData::LoginData(int id, const char* description, const char* address, const char* hostName,
                     const char* osUser, const char* osDescription)
    : mId(id), mDescription(description), mAddress(address), mHostName(hostName), mOsUser(osUser),
      mOsDescription(osDescription), mSortKey(ryGermanCollation::SortKey(mDescription)) {}
