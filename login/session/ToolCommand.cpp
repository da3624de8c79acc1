/*
 * Expands a tool's command template into a command line. Every value that could go into it is
 * checked first, so a bad port, host or id raises before any text is built, even one the template
 * never uses.
 */
#include "ToolCommand.h"

#include "TunnelPlan.h"
#include "ryException.h"
#include "ryWellKnownPorts.h"

namespace {

const char* const kWhere = "ToolCommand::Expand";
// VNC displays are ports from this one on.
const int kDisplayBase = ryWellKnownPorts::kVncBase;

// An empty id passes, since the loop then has nothing to reject; otherwise at most ten characters,
// all digits.
void CheckInstallId(const ryString& id) {
    bool valid = id.GetLength() <= 10;
    for (const char* c = id.GetText(); valid && *c; ++c)
        valid = *c >= '0' && *c <= '9';
    if (!valid)
        ThrowException(-1, "Ung\xfcltige Installations-Nummer f\xfcr das Werkzeug", kWhere);
}

} // namespace

ryString ToolCommand::Expand(const ryString& pattern, int port, const ryString& host,
                             const ryString& installId) {
    ryString portText;
    portText.Format("%d", port);
    // The port is checked in its text form, which is then reused for %d. Errors from these checks
    // carry TunnelPlan's kWhere, not this file's.
    TunnelPlan::CheckPort(portText, "das Werkzeug");
    TunnelPlan::CheckHost(host, "das Werkzeug");
    CheckInstallId(installId);
    ryString command;
    for (const char* c = pattern.GetText(); *c; ++c) {
        if (*c != '%') {
            command.AppendChar(*c);
            continue;
        }
        // A '%' at the end of the pattern steps onto the terminator. That lands in default and
        // throws, so the scan never reads past the string.
        switch (*++c) {
        case 'd':
            command.Append(portText);
            break;
        case 's':
            command.Append(host);
            break;
        case 'i':
            command.Append(installId);
            break;
        case 'D':
            if (port < kDisplayBase)
                ThrowException(-1, "Port ohne VNC-Anzeigenummer f\xfcr das Werkzeug", kWhere);
            // Example: a port three above kDisplayBase gives "3".
            command.AppendInt(port - kDisplayBase);
            break;
        case '%':
            command.AppendChar('%');
            break;
        default: {
            ryString message;
            message.Format("Werkzeug-Befehl mit unbekanntem Platzhalter: '%.80s'",
                           pattern.GetText());
            ThrowException(-1, message.GetText(), kWhere);
        }
        }
    }
    // An empty template is refused here, and so is one that expands to nothing, such as "%i" with
    // an empty id.
    if (command.IsEmpty())
        ThrowException(-1, "Kein Befehl f\xfcr das Werkzeug eingestellt", kWhere);
    return command;
}
