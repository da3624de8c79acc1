#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Reads the records that ryJournal writes: one flat JSON object per line, whose values are
// texts, whole numbers, true, false or null. Texts come back as UTF-8, numbers and flags as
// their JSON text. A line that is no such object is counted and skipped, never guessed at.
class ryJournalReader {
public:
    using Fields = std::map<std::string, std::string>;
    using Visitor = std::function<void(const Fields&)>;

    // True with fields filled when line (without its line feed) is one record.
    static bool ParseLine(const std::string& line, Fields& fields);
    // Hands every record of the file to visit, in order. False with error set when the file
    // cannot be read; good and bad count the records and the lines that are none.
    bool ReadFile(const char* path, const Visitor& visit, std::string& error);
    int64_t GetGood() const { return mGood; }
    int64_t GetBad() const { return mBad; }

private:
    int64_t mGood = 0;
    int64_t mBad = 0;
};
