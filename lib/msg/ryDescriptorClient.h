#pragma once
#include "ryEventClient.h"

// A descriptor that someone else owns and signals (the event descriptor of a reliable-UDP
// session, the accept descriptor of its socket), watched by a loop: readable, the loop calls
// OnEvent with this client. The owner of the descriptor clears it.
class ryDescriptorClient : public ryEventClient {
public:
    explicit ryDescriptorClient(int descriptor = -1) { Watch(descriptor); }
    void Watch(int descriptor) { SetEventHandle(descriptor, ryEventHandle::kPlain); }
};
