/*
 * Redirects file descriptor 2 into an anonymous temporary file. Finish or the destructor puts the
 * saved descriptor back; Finish then reads the file from its start. If tmpfile fails, nothing is
 * redirected and Finish returns an empty text.
 */
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

// Sends file descriptor 2 into a temporary file until Finish, which returns what was written.
class StderrCapture {
public:
    StderrCapture() : mFile(std::tmpfile()) {
        if (!mFile)
            return;
        // Flushes first, so text already buffered by stdio goes to the real stderr and not into
        // the capture.
        std::fflush(stderr);
        mSaved = dup(2);
        dup2(fileno(mFile), 2);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Restores the descriptor even when Finish was never called.
    ~StderrCapture() {
        Restore();
        if (mFile)
            std::fclose(mFile);
    }

    std::string Finish() {
        Restore();
        std::string text;
        if (!mFile)
            return text;
        std::rewind(mFile);
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, mFile)) > 0;)
            text.append(buffer, n);
        return text;
    }

private:
    void Restore() {
        if (mSaved < 0)
            return;
        // Pushes text still buffered in stdio into the file before descriptor 2 points back at the
        // terminal.
        std::fflush(stderr);
        dup2(mSaved, 2);
        close(mSaved);
        mSaved = -1;
    }

    std::FILE* mFile;
    int mSaved = -1;
};
