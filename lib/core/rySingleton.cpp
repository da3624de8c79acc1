/*
 * Creates the registry on first use and registers one exit handler that deletes it, and with it
 * the instances it owns.
 */
#include "rySingleton.h"

#include <cstdlib>

namespace {
rySingletonList* sList = nullptr;
}

rySingletonList* rySingletonList::GetInstance() {
    if (!sList) {
        sList = new rySingletonList(); // deleted by the exit handler registered next
        std::atexit(&rySingletonList::DeleteAtExit);
    }
    return sList;
}

void rySingletonList::DeleteAtExit() {
    delete sList;
    sList = nullptr;
}
