#pragma once

#include "ryXmlParser.h"
#include "ryXmlSerializer.h"

// Writes one trace line per parser event to a file: a two-letter tag indented by nesting, then
// the markup rebuilt from the event. A diagnostic aid. One thread at a time.
class ryXmlTestParser : public ryXmlParser {
public:
    // The reader is not owned; the trace file is created here (throws when it cannot be).
    ryXmlTestParser(ryXmlReader* reader, const char* tracePath);

    // Flushes the trace file; throws when it cannot be written.
    void CloseTrace() { mTrace.Close(); }

    void OnNewNode(const ryString& name, ryXmlAttributeList*& attributes,
                   bool selfClosing) override;
    void OnText(const ryString& text) override;
    void OnComment(const ryString& text) override;
    void OnDeclaration(const ryString& text) override;
    void OnOther(const ryString& text) override;
    void OnEndNode(const ryString& name) override;

private:
    void Trace(const char* tag, const char* open, const ryString& text, const char* close);

    ryXmlFileWriter mTrace;
    int32_t mDepth = 0;
};
