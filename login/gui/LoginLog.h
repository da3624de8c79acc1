#pragma once

#include "ryTeeLog.h"

#include <cstdint>

// The program's log, one for the process: standard error, the log file and the log window side
// by side under one level mask. It is never destroyed, so that a worker left running at the
// end, or an error report after a failed start, still finds it. Set up on the GUI thread.
class LoginLog {
public:
    // The log, with standard error in it; the process default once Use has been called.
    static ryTeeLog& Get();
    // Makes it the process default and adds the bits of mask to its level mask; a mask above 0
    // also opens the log file (once per process, in the state folder of that moment).
    static void Use(uint32_t mask);

    // Keeps a log window in the process log while its owner lives: a member of the window's
    // owner is destroyed before the toolkit destroys the owner's child windows.
    class Attachment {
    public:
        Attachment() = default;
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;
        ~Attachment() { Detach(); }

        void Attach(ryLog* window);
        // Waits for a message in progress: afterwards the window is no longer written to.
        void Detach();

    private:
        ryLog* mWindow = nullptr;
    };
};
