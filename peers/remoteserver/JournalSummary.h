#pragma once

#include "ryJournalReader.h"

#include <cstdio>
#include <string>
#include <vector>

// The table of who reached which installation when, read from an audit journal of the remote
// server or a tunnel server: one row per record, oldest first, optionally only the records
// since a time, of one user or of one installation. Lines that are no record are counted and
// said below the table.
class JournalSummary {
public:
    struct Filter {
        // A UTC time "YYYY-MM-DD[THH:MM[:SS]]" (a blank for the T and a final Z allowed),
        // normalised by ParseSince; empty: from the start.
        std::string since;
        std::string user;
        // An installation id; empty: all.
        std::string installation;
    };

    // The arguments after --journal-summary: FILE [--since TIME] [--user U]
    // [--installation ID]. False with error set when they do not fit.
    static bool ParseArguments(const std::vector<std::string>& arguments, std::string& file,
                               Filter& filter, std::string& error);
    // text as a time for Filter::since; false when it is none.
    static bool ParseSince(const std::string& text, std::string& since);

    explicit JournalSummary(const Filter& filter) : mFilter(filter) {}
    // Reads the file and writes the table to out; false with error set when the file cannot
    // be read.
    bool Print(const char* path, FILE* out, std::string& error);
    // The row's cells of a record, in the order of the header.
    static std::vector<std::string> Cells(const ryJournalReader::Fields& record);
    bool Matches(const ryJournalReader::Fields& record) const;

private:
    Filter mFilter;
};
