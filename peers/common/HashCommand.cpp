#include "HashCommand.h"

#include "CredentialHash.h"
#include "ryException.h"

#include <cstdio>
#include <iostream>
#include <string>

int HashCommand::Run(const char* program, const char* what, const char* secret) {
    std::string text;
    if (secret)
        text = secret;
    else if (!std::getline(std::cin, text))
        text.clear();
    if (text.empty()) {
        fprintf(stderr, "%s: empty %s\n", program, what);
        return 2;
    }
    try {
        printf("%s\n", CredentialHash::Create(text.c_str()).GetText());
    } catch (const ryException& e) {
        fprintf(stderr, "%s: %s\n", program, e.GetText().GetText());
        return 1;
    }
    return 0;
}
