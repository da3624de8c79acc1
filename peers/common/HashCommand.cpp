/*
 * Turns a secret read from standard input into CredentialHash text printed on standard output, and
 * reports failures through the exit status.
 */
#include "HashCommand.h"

#include "CredentialHash.h"
#include "ryException.h"

#include <cstdio>
#include <iostream>
#include <string>

int HashCommand::Run(const char* program, const char* what, const char* secret) {
    if (secret) {
        // Never echoed: it is already exposed, and the hint must not spread it further.
        fprintf(stderr,
                "%s: the %s is read from standard input only; on the command line every local "
                "user could read it (ps). Leave it out and type it, or pipe it in.\n",
                program, what);
        return 2;
    }
    std::string text;
    // A failed read, such as closed input, counts as an empty secret.
    if (!std::getline(std::cin, text))
        text.clear();
    if (text.empty()) {
        fprintf(stderr, "%s: empty %s\n", program, what);
        return 2;
    }
    try {
        // Only the hash goes to standard output, so it can be piped into a configuration file; a
        // ryException from Create gives exit status 1.
        printf("%s\n", CredentialHash::Create(text.c_str()).GetText());
    } catch (const ryException& e) {
        fprintf(stderr, "%s: %s\n", program, e.GetText().GetText());
        return 1;
    }
    return 0;
}
