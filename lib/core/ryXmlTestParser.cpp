/*
 * Records each parser event as one line of a trace file: a two-letter code (NN, NO, TX, CO, DC, OT
 * or EN), padded according to the nesting depth, followed by markup rebuilt from the event. The
 * depth rises on start tags that are not self-closing and falls on end tags.
 */
#include "ryXmlTestParser.h"

ryXmlTestParser::ryXmlTestParser(ryXmlReader* reader, const char* tracePath)
    : ryXmlParser(reader), mTrace(tracePath, "\n") {}

void ryXmlTestParser::OnNewNode(const ryString& name, ryXmlAttributeList*& attributes,
                                bool selfClosing) {
    ryString markup(name);
    // The list may be null, and values are written without escaping. The pointer is left set, so
    // the parser deletes the list after the call.
    if (attributes)
        for (const ryXmlAttribute* attribute : attributes->GetFields())
            markup.AppendFormat(" %s=\"%s\"", attribute->GetName().GetText(),
                                attribute->GetValue().GetText());
    Trace(selfClosing ? "NO" : "NN", "<", markup, selfClosing ? "/>" : ">");
    if (!selfClosing)
        ++mDepth;
}

void ryXmlTestParser::OnText(const ryString& text) {
    Trace("TX", "", text, "");
}

void ryXmlTestParser::OnComment(const ryString& text) {
    Trace("CO", "<!--", text, "-->");
}

void ryXmlTestParser::OnDeclaration(const ryString& text) {
    Trace("DC", "<?", text, "?>");
}

void ryXmlTestParser::OnOther(const ryString& text) {
    Trace("OT", "<", text, ">");
}

void ryXmlTestParser::OnEndNode(const ryString& name) {
    // The guard keeps stray end tags from making the depth negative.
    if (mDepth > 0)
        --mDepth;
    Trace("EN", "</", name, ">");
}

void ryXmlTestParser::Trace(const char* tag, const char* open, const ryString& text,
                            const char* close) {
    ryString line(tag);
    // The width of 3 plus two per level leaves room for the code and a blank; at depth 2 the width
    // is 7.
    line.PadTo(" ", 3 + 2 * mDepth);
    line.Append(open);
    line.Append(text);
    line.Append(close);
    mTrace.WriteLine(line);
}
