#include "UserMessage.h"

#include "SessionTexts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The error texts of the system and of the library that mean the same to a person, each with
// the sentence for it. Matched as parts of the exception's error text (case as written).
struct Meaning {
    const char* part;
    const char* sentence;
};

const Meaning kMeanings[] = {
    {"Connection refused", SessionTexts::kServerRefused},
    {"No route to host", SessionTexts::kNetworkDown},
    {"Network is unreachable", SessionTexts::kNetworkDown},
    {"timed out", SessionTexts::kServerSilent},
    {"No answer", SessionTexts::kServerSilent},
    {"Connection Error", SessionTexts::kServerSilent},
    {"Socket closed", SessionTexts::kConnectionLost},
    {"Connection reset", SessionTexts::kConnectionLost},
    {"Broken pipe", SessionTexts::kConnectionLost},
    {"Socket not open", SessionTexts::kConnectionLost},
    {"Address already in use", SessionTexts::kPortBusy},
    {"Name or service not known", SessionTexts::kUnknownServer},
    {"Temporary failure in name resolution", SessionTexts::kUnknownServer},
    {"No address associated", SessionTexts::kUnknownServer},
    {"certificate", SessionTexts::kServerNotTrusted},
    {"fingerprint", SessionTexts::kServerNotTrusted},
    {"Error SSL", SessionTexts::kServerNotTrusted},
    {"Too many open files", SessionTexts::kNoResources},
    {"Cannot allocate memory", SessionTexts::kNoResources},
};

// The same by error number, for texts in another language of the system.
struct CodeMeaning {
    int code;
    const char* sentence;
};

const CodeMeaning kCodes[] = {
    {ECONNREFUSED, SessionTexts::kServerRefused}, {EHOSTUNREACH, SessionTexts::kNetworkDown},
    {ENETUNREACH, SessionTexts::kNetworkDown},    {ETIMEDOUT, SessionTexts::kServerSilent},
    {ECONNRESET, SessionTexts::kConnectionLost},  {EPIPE, SessionTexts::kConnectionLost},
    {EADDRINUSE, SessionTexts::kPortBusy},        {EMFILE, SessionTexts::kNoResources},
    {ENFILE, SessionTexts::kNoResources},         {ENOMEM, SessionTexts::kNoResources},
};

// German texts (ours or a server's) are for people already: they have umlauts or one of the
// words such sentences are made of.
bool IsGerman(const ryString& text) {
    for (int32_t i = 0; i < text.GetLength(); ++i)
        if (static_cast<unsigned char>(text.GetText()[i]) >= 0x80)
            return true;
    static const char* const kWords[] = {"nicht", "Keine",  "kein", "Bitte", "Ziel",
                                         "wurde", "Fehler", "ist ", "Ung"};
    for (const char* word : kWords)
        if (strstr(text.GetText(), word))
            return true;
    return false;
}

const char* SentenceFor(int code, const ryString& error) {
    for (const Meaning& meaning : kMeanings)
        if (strstr(error.GetText(), meaning.part))
            return meaning.sentence;
    for (const CodeMeaning& meaning : kCodes)
        if (code == meaning.code)
            return meaning.sentence;
    return nullptr;
}

} // namespace

bool UserMessage::IsTechnical(const ryString& text, int& code, ryString& error) {
    // "<code> (<error>) at <where>", the code perhaps negative.
    const char* start = text.GetText();
    char* end = nullptr;
    long number = strtol(start, &end, 10);
    if (end == start || strncmp(end, " (", 2) != 0)
        return false;
    const char* open = end + 2;
    const char* close = strstr(open, ") at ");
    if (!close)
        return false;
    code = static_cast<int>(number);
    error.Assign(open, int32_t(close - open));
    return true;
}

void UserMessage::Explain(const ryString& text, ryString& sentence, ryString& details) {
    int code = 0;
    ryString error;
    bool technical = IsTechnical(text, code, error);
    const char* known = SentenceFor(code, technical ? error : text);
    if (!technical && !known) {
        // The workers' own texts are sentences for people already.
        sentence = text;
        details.Clear();
        return;
    }
    details = text;
    if (known)
        sentence = known;
    else if (IsGerman(error))
        sentence = error; // a server's refusal, carried in an exception
    else
        sentence = SessionTexts::kUnexpected;
}
