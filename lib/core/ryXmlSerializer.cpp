/*
 * Turns XML events or a built element tree into indented text lines and hands each finished line
 * to a writer, which appends it to a string or to a file. The serializer keeps one pending line, a
 * nesting depth and a flag for a start tag that is still open for attributes. Each event first
 * closes that tag with '>', and most events write out the pending line before starting their own.
 * OnNewNode and OnEndNode must pair up, and attributes may only follow OnNewNode before anything
 * else is written. WriteNode walks a tree recursively and uses the one-line leaf form for nodes
 * without attributes or children.
 */
#include "ryXmlSerializer.h"

#include "ryException.h"
#include "ryXmlDocument.h"

#include <cerrno>

namespace {

// Two blanks per level, so depth 3 yields six blanks.
void AppendIndentation(ryString& line, int32_t depth) {
    for (int32_t i = 0; i < depth; ++i)
        line.Append("  ");
}

} // namespace

ryXmlTextWriter::ryXmlTextWriter(ryString& target, const char* separator)
    : mTarget(target), mSeparator(separator) {
    mTarget.Clear();
}

void ryXmlTextWriter::WriteLine(const ryString& line) {
    mTarget.Append(line);
    mTarget.Append(mSeparator);
}

ryXmlFileWriter::ryXmlFileWriter(const char* path, const char* separator)
    : mPath(path), mSeparator(separator) {
    // Backslashes become slashes before opening, so a\b.xml is opened as a/b.xml.
    mPath.ReplaceChar('\\', '/');
    mFile = std::fopen(mPath.GetText(), "we");
    if (!mFile) {
        ryString where;
        where.Format("ryFile:Open fopen(%s)", mPath.GetText());
        ThrowErrno(where.GetText());
    }
}

ryXmlFileWriter::~ryXmlFileWriter() {
    if (mFile)
        std::fclose(mFile);
}

void ryXmlFileWriter::WriteLine(const ryString& line) {
    // Close clears mFile, so a WriteLine after Close throws here.
    if (!mFile)
        ThrowException(-1, "ryFile must be Open()-ed", "ryXmlFileWriter::WriteLine()");
    size_t length = size_t(line.GetLength());
    size_t separatorLength = size_t(mSeparator.GetLength());
    // A short write of either the line or the separator counts as failure, and part of the line
    // may already be in the file.
    if (std::fwrite(line.GetText(), 1, length, mFile) != length ||
        std::fwrite(mSeparator.GetText(), 1, separatorLength, mFile) != separatorLength)
        Fail("ryXmlFileWriter::WriteLine() fwrite");
}

void ryXmlFileWriter::Close() {
    // mFile is cleared before fclose, so the destructor never closes the handle a second time,
    // even when Fail throws.
    FILE* file = mFile;
    mFile = nullptr;
    if (file && std::fclose(file) != 0)
        Fail("ryXmlFileWriter::Close() fclose");
}

void ryXmlFileWriter::Fail(const char* call) const {
    // A short fwrite may leave errno at zero; EIO is used then, so the thrown code is never zero.
    int error = errno ? errno : EIO;
    ryString where;
    where.Format("%s(%s)", call, mPath.GetText());
    ThrowError(error, where.GetText());
}

void ryXmlSerializer::OnNewNode(const char* name) {
    CloseStartTag();
    // A pending line, such as text after a parent's start tag, is written out first so the new tag
    // begins its own indented line.
    if (!mLine.IsEmpty())
        FlushLine();
    AppendIndentation(mLine, mDepth);
    mLine.AppendChar('<');
    mLine.Append(name);
    // The depth rises after the indentation, so this tag sits at the parent's level and its
    // children sit one level deeper.
    ++mDepth;
    mTagOpen = true;
}

void ryXmlSerializer::AddAttribute(const char* name, const ryString& value) {
    // mTagOpen is true only until the next event, so an attribute after text or after a child
    // throws.
    if (!mTagOpen) {
        ryString text;
        text.Format("Cannot add XML attribute %s - no OnNewNode() called", name);
        ThrowException(-1, text.GetText(), "XML Serializing Error");
    }
    mLine.AppendChar(' ');
    mLine.Append(name);
    mLine.Append("=\"");
    AppendEscaped(mLine, value);
    mLine.AppendChar('"');
}

void ryXmlSerializer::AddAttribute(const char* name, long value) {
    ryString text;
    text.Format("%ld", value);
    AddAttribute(name, text);
}

void ryXmlSerializer::AddAttribute(const char* name, long long value) {
    ryString text;
    text.Format("%lld", value);
    AddAttribute(name, text);
}

void ryXmlSerializer::AddAttribute(const char* name, char value) {
    ryString text;
    text.Assign(&value, 1);
    AddAttribute(name, text);
}

// Text stays on the pending line, so a start tag, text and end tag with no child between them end
// up as one line.
void ryXmlSerializer::OnText(const ryString& text) {
    CloseStartTag();
    AppendEscaped(mLine, text);
}

void ryXmlSerializer::AddElement(const char* name, const ryString& text) {
    CloseStartTag();
    if (!mLine.IsEmpty())
        FlushLine();
    AppendIndentation(mLine, mDepth);
    mLine.AppendChar('<');
    mLine.Append(name);
    // For example, name "n" with empty text gives <n/>, and with text "5" gives <n>5</n>; the
    // depth is left unchanged.
    if (text.IsEmpty()) {
        mLine.Append("/>");
    } else {
        mLine.AppendChar('>');
        AppendEscaped(mLine, text);
        mLine.AppendFormat("</%s>", name);
    }
    FlushLine();
}

void ryXmlSerializer::AddElement(const char* name, long value) {
    ryString text;
    text.Format("%ld", value);
    AddElement(name, text);
}

void ryXmlSerializer::AddElement(const char* name, double value, int decimals) {
    ryString text;
    // A negative decimals count is treated as 0, so 2.7 is written as "3".
    text.Format("%.*f", decimals < 0 ? 0 : decimals, value);
    AddElement(name, text);
}

void ryXmlSerializer::AddCDataElement(const char* name, const ryString& text) {
    CloseStartTag();
    if (!mLine.IsEmpty())
        FlushLine();
    AppendIndentation(mLine, mDepth);
    mLine.AppendFormat("<%s><![CDATA[", name);
    // CDATA content is appended without escaping.
    mLine.Append(text);
    mLine.AppendFormat("]]></%s>", name);
    FlushLine();
}

void ryXmlSerializer::OnComment(const ryString& text) {
    AddMarkup("<!--", text, "-->");
}

void ryXmlSerializer::OnDeclaration(const ryString& text) {
    AddMarkup("<?", text, "?>");
}

void ryXmlSerializer::OnOther(const ryString& text) {
    AddMarkup("<", text, ">");
}

// The depth drops first so the end tag aligns with its start tag; the guard keeps an unmatched
// call from making it negative.
void ryXmlSerializer::OnEndNode(const char* name) {
    if (mDepth > 0)
        --mDepth;
    // A tag still open for attributes becomes self-closing, such as <a x="1"/>, and name is not
    // used.
    if (mTagOpen) {
        mLine.Append("/>");
        mTagOpen = false;
    } else {
        // An empty pending line means the children were already written, so the end tag gets its
        // own indented line; otherwise it joins the text on the pending line.
        if (mLine.IsEmpty())
            AppendIndentation(mLine, mDepth);
        mLine.AppendFormat("</%s>", name);
    }
    FlushLine();
}

void ryXmlSerializer::WriteNode(const ryXmlElement* node) {
    if (!node)
        return;
    switch (node->GetType()) {
    case ryXmlElement::kDocument:
        for (const ryXmlElement* child : static_cast<const ryXmlDocument*>(node)->GetChildren())
            WriteNode(child);
        break;
    case ryXmlElement::kNode: {
        const ryXmlNode* element = static_cast<const ryXmlNode*>(node);
        const char* name = element->GetName().GetText();
        // Such a node goes through AddElement, so an empty text yields <name/>.
        if (!element->HasAttributes() && element->GetChildren().IsEmpty()) {
            AddElement(name, element->GetText());
            break;
        }
        OnNewNode(name);
        if (element->HasAttributes())
            for (const ryXmlAttribute* attribute : element->GetAttributes()->GetFields())
                AddAttribute(attribute->GetName().GetText(), attribute->GetValue());
        if (!element->GetText().IsEmpty())
            OnText(element->GetText());
        for (const ryXmlElement* child : element->GetChildren())
            WriteNode(child);
        OnEndNode(name);
        break;
    }
    case ryXmlElement::kComment:
        OnComment(static_cast<const ryXmlComment*>(node)->GetText());
        break;
    case ryXmlElement::kDeclaration:
        OnDeclaration(static_cast<const ryXmlDeclaration*>(node)->GetText());
        break;
    case ryXmlElement::kOther:
        OnOther(static_cast<const ryXmlOther*>(node)->GetText());
        break;
    }
}

void ryXmlSerializer::BeginDocument(const char* rootName) {
    // The root stays open; the caller ends the document with OnEndNode for rootName.
    OnDeclaration("xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"");
    OnNewNode(rootName);
}

void ryXmlSerializer::AppendEscaped(ryString& out, const ryString& text) {
    out.AppendXmlEscaped(text.GetText());
}

void ryXmlSerializer::CloseStartTag() {
    if (mTagOpen) {
        mLine.AppendChar('>');
        mTagOpen = false;
    }
}

void ryXmlSerializer::FlushLine() {
    mWriter->WriteLine(mLine);
    mLine.Clear();
}

void ryXmlSerializer::StartLine() {
    mLine.Clear();
    AppendIndentation(mLine, mDepth);
}

void ryXmlSerializer::AddMarkup(const char* open, const ryString& text, const char* close) {
    // An open start tag is closed and written out so the markup gets a line of its own.
    if (mTagOpen) {
        CloseStartTag();
        FlushLine();
        StartLine();
    }
    mLine.Append(open);
    mLine.Append(text);
    mLine.Append(close);
    FlushLine();
    // The pending line now holds only the current indentation.
    StartLine();
}
