#include "MasterMessageFilter.h"
#include "ryException.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The main register's stream in arbitrary pieces through the message filter. The first input
// byte chooses the piece size (low 6 bits: 1 to 64 bytes), whether the redirector fails
// (bit 6) and the bound of the pending text (bit 7: 32 bytes, else 256); the rest is the
// stream. Checked: the pending text stays within the bound; the output does not depend on the
// pieces (the same bytes and redirections as from one piece); output and pending together are
// the input exactly when nothing was rewritten (always so with a failing redirector); the
// form feeds stay where they were, and a message changes only when it is an answer that may be
// rewritten, into one of the same kind.
namespace {

const int kLocalPort = 40000;

void Check(bool condition) {
    if (!condition)
        abort();
}

struct Outcome {
    std::string out;
    std::string pending;
    int calls = 0;
};

Outcome RunFilter(const char* data, size_t size, size_t pieceSize, bool failing, int32_t bound) {
    Outcome outcome;
    MasterMessageFilter filter(
        [&outcome, failing](const ryString& host, int port) {
            Check(!host.IsEmpty() && port >= 1 && port <= 65535);
            ++outcome.calls;
            if (failing)
                ThrowException(-1, "refused", "tunnel_filter_fuzz");
            return kLocalPort;
        },
        bound);
    ryString out;
    for (size_t offset = 0; offset < size; offset += pieceSize) {
        size_t piece = size - offset < pieceSize ? size - offset : pieceSize;
        filter.Filter(data + offset, int32_t(piece), out);
        Check(filter.GetPending().GetLength() <= bound);
    }
    outcome.out.assign(out.GetText(), size_t(out.GetLength()));
    outcome.pending.assign(filter.GetPending().GetText(), size_t(filter.GetPending().GetLength()));
    return outcome;
}

bool IsAnswer(const std::string& message) {
    return message.compare(0, 5, "login") == 0 || message.compare(0, 3, "vnc") == 0 ||
           message.compare(0, 5, "xterm") == 0 || message.compare(0, 10, "extern_adm") == 0;
}

// The texts between form feeds; the last one is what follows the last form feed (the start
// of a message too long to wait for its end, or empty).
std::vector<std::string> Messages(const std::string& text) {
    std::vector<std::string> messages;
    size_t start = 0;
    for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
        messages.push_back(text.substr(start, ff - start));
    messages.push_back(text.substr(start));
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0)
        return 0;
    const size_t pieceSize = size_t(bytes[0] & 0x3F) + 1;
    const bool failing = (bytes[0] & 0x40) != 0;
    const int32_t bound = (bytes[0] & 0x80) ? 32 : 256;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    const size_t length = size - 1;
    const std::string input(data, length);

    const Outcome pieces = RunFilter(data, length, pieceSize, failing, bound);
    const Outcome whole = RunFilter(data, length, length ? length : 1, failing, bound);
    Check(pieces.out == whole.out && pieces.pending == whole.pending &&
          pieces.calls == whole.calls);

    if (pieces.calls == 0 || failing) {
        Check(pieces.out + pieces.pending == input);
        return 0;
    }
    // Every message before the pending text is in the output, in order, with its form feed;
    // the start of a message too long to wait for comes last, unchanged.
    Check(input.size() >= pieces.pending.size() &&
          input.compare(input.size() - pieces.pending.size(), std::string::npos, pieces.pending) ==
              0);
    const std::vector<std::string> in =
        Messages(input.substr(0, input.size() - pieces.pending.size()));
    const std::vector<std::string> out = Messages(pieces.out);
    Check(in.size() == out.size() && in.back() == out.back());
    int changed = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == out[i])
            continue;
        ++changed;
        Check(IsAnswer(in[i]) && in[i].size() <= size_t(bound) &&
              in[i].find('\0') == std::string::npos);
        Check(out[i].find('\0') == std::string::npos);
        Check(IsAnswer(out[i]) && out[i].compare(0, 3, in[i], 0, 3) == 0);
    }
    Check(changed <= pieces.calls);
    return 0;
}
