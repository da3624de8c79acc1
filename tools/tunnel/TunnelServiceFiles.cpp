/*
 * Reads the tunnel server's two input files, the configuration and the key, each through a bounded
 * read, and turns every failure into one line that names the file. Complete applies the
 * configuration's settings onto the command line's before it reads the key, so the key file read
 * is whichever settings.keyFile names after Apply. Only the serve mode reads files; other modes
 * pass through untouched.
 */
#include "TunnelServiceFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole file, or false with why set (the system's reason, or that it is too large).
bool ReadSmallFile(const std::string& path, size_t maxBytes, std::string& text, std::string& why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
    text.clear();
    char buffer[4096];
    ssize_t got = 0;
    // The loop stops once the text has outgrown maxBytes, so at most one buffer more is read. With
    // maxBytes 4096, a 4096-byte file ends on read returning 0 and is accepted; a 4097-byte file
    // grows past the bound and is refused as too large.
    while (text.size() <= maxBytes && (got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, size_t(got));
    }
    // Saved before close, which may overwrite errno.
    int error = errno;
    close(fd);
    // got is negative only when the loop broke on a read error; after a stop for size it holds the
    // last positive count.
    if (got < 0) {
        why = strerror(error);
        return false;
    }
    if (text.size() > maxBytes) {
        why = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    return true;
}

// Editors end a file's last line; "echo KEY > FILE" does as well.
void DropLineEnd(std::string& text) {
    // Only one line end is dropped: "KEY\r\n" and "KEY\n" both give "KEY", but "KEY\n\n" keeps one
    // '\n' for TunnelKey::Check to judge.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
}

} // namespace

bool TunnelServiceFiles::ReadConfig(const std::string& path,
                                    TunnelServiceConfig::Settings& settings, std::string& error) {
    std::string text, why;
    if (!ReadSmallFile(path, kMaxConfigBytes, text, why)) {
        error = "cannot read " + path + ": " + why;
        return false;
    }
    TunnelServiceConfig::Fault fault;
    if (TunnelServiceConfig::Parse(text, settings, fault))
        return true;
    // "PATH:LINE: fault", the form editors jump to.
    error = path + (fault.line > 0 ? ":" + std::to_string(fault.line) : "") + ": " + fault.what;
    return false;
}

bool TunnelServiceFiles::ReadKey(const std::string& path, std::optional<TunnelKey>& key,
                                 std::string& error) {
    std::string text, why;
    if (!ReadSmallFile(path, kMaxKeyBytes, text, why)) {
        error = "cannot read the key file " + path + ": " + why;
        return false;
    }
    DropLineEnd(text);
    ryString bytes;
    // The cast cannot overflow: the text is at most kMaxKeyBytes plus one buffer.
    bytes.Assign(text.data(), int32_t(text.size()));
    int32_t byteCount = 0;
    switch (TunnelKey::Check(bytes, byteCount)) {
    case TunnelKey::Fault::kNotBase64:
        error = "the key in " + path + " is not Base64 text";
        return false;
    case TunnelKey::Fault::kTooShort:
        error = "the key in " + path + " holds " + std::to_string(byteCount) + " bytes; at least " +
                std::to_string(TunnelKey::kCipherBytes) + " are needed";
        return false;
    case TunnelKey::Fault::kNone:
        break;
    }
    // key is set only after Check passes; on any error it keeps what it held.
    key.emplace(bytes);
    return true;
}

bool TunnelServiceFiles::Complete(TunnelCommandLine::Settings& settings, std::string& error) {
    if (settings.mode != TunnelCommandLine::Mode::kServe)
        return true;
    if (!settings.configPath.empty()) {
        TunnelServiceConfig::Settings file;
        if (!ReadConfig(settings.configPath, file, error))
            return false;
        TunnelServiceConfig::Apply(file, settings);
    }
    // Without a key file this succeeds and leaves settings.key as the command line set it.
    return settings.keyFile.empty() || ReadKey(settings.keyFile, settings.key, error);
}
