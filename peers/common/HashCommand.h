#pragma once

// The peer programs' command that makes the hash text of a secret for their configuration
// (CredentialHash): prints it on standard output.
// Threads: the main thread, before anything else runs.
class HashCommand {
public:
    // program and what (such as "PIN") name things in error lines. The secret is the first line
    // of standard input; secret is what the command line gave, refused with a hint when not
    // null, since every local user can read a process's arguments. The exit status: 0, 1 when
    // hashing failed, 2 for an empty or refused secret.
    static int Run(const char* program, const char* what, const char* secret);
};
