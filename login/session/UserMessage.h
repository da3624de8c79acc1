#pragma once
#include "ryString.h"

// What a failure means to the person at the window. The workers report failures as texts: the
// program's own German sentences (and the servers'), or the technical text of an exception
// ("111 (Connection refused) at rySockClnt::Open poll()"). A technical text becomes one German
// sentence that says what happened and what to do, and the text itself stays as the details
// that support needs.
// Threads: any (no state).
class UserMessage {
public:
    // The sentence to lead with, and the details to show beneath it (empty when the text is a
    // sentence for people already).
    static void Explain(const ryString& text, ryString& sentence, ryString& details);
    // Whether text has the form of an exception's full text: "<code> (<error>) at <where>".
    static bool IsTechnical(const ryString& text, int& code, ryString& error);
};
