#pragma once
#include "ryString.h"

// A tool's command line from its template in the settings: "%d" becomes the local port of the
// tool's tunnel, "%D" that port as a VNC display number (the port minus 5900), "%s" the host
// the tool connects to, "%i" the installation id, "%%" a "%".
// The result is split into arguments by ryProcess (at blanks), never run through a shell; the
// values put in are checked first (a port 1-65535, a host name or address, digits for the
// id), so none of them can add an argument or an option. Raises an ryException naming a bad
// value or template.
class ToolCommand {
public:
    static ryString Expand(const ryString& pattern, int port, const ryString& host,
                           const ryString& installId);
};
