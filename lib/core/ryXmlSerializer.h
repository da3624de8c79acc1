#pragma once

#include "ryString.h"

#include <cstdio>

class ryXmlElement;

// Receives the finished lines of a serializer. One thread at a time.
class ryXmlWriter {
public:
    virtual ~ryXmlWriter() = default;
    virtual void WriteLine(const ryString& line) = 0;
};

// Collects the lines in a string, each followed by the separator.
class ryXmlTextWriter : public ryXmlWriter {
public:
    // Empties target, which must outlive the writer.
    ryXmlTextWriter(ryString& target, const char* separator);
    void WriteLine(const ryString& line) override;

private:
    ryString& mTarget;
    ryString mSeparator;
};

// Writes the lines to a file, each followed by the separator. The constructor throws when the
// file cannot be created; Close reports what the destructor would lose.
class ryXmlFileWriter : public ryXmlWriter {
public:
    explicit ryXmlFileWriter(const char* path, const char* separator = "\n");
    ryXmlFileWriter(const ryXmlFileWriter&) = delete;
    ryXmlFileWriter& operator=(const ryXmlFileWriter&) = delete;
    ~ryXmlFileWriter() override;

    void WriteLine(const ryString& line) override;
    void Close();

private:
    [[noreturn]] void Fail(const char* call) const;

    ryString mPath;
    ryString mSeparator;
    FILE* mFile = nullptr;
};

// Builds indented XML text (two blanks per level) line by line. The caller balances OnNewNode
// and OnEndNode; a serializer serves one output. One thread at a time.
class ryXmlSerializer {
public:
    // The writer is not owned and must outlive the serializer.
    explicit ryXmlSerializer(ryXmlWriter* writer) : mWriter(writer) {}

    // Opens a start tag that stays open for attributes.
    void OnNewNode(const char* name);
    // Throws when no start tag is open.
    void AddAttribute(const char* name, const ryString& value);
    void AddAttribute(const char* name, long value);
    void AddAttribute(const char* name, int value) { AddAttribute(name, long(value)); }
    void AddAttribute(const char* name, long long value);
    void AddAttribute(const char* name, char value);
    void OnText(const ryString& text);
    // A leaf element on a line of its own; an empty text gives the self-closing form.
    void AddElement(const char* name, const ryString& text);
    void AddElement(const char* name, long value);
    void AddElement(const char* name, int value) { AddElement(name, long(value)); }
    void AddElement(const char* name, double value, int decimals);
    void AddCDataElement(const char* name, const ryString& text);
    void OnComment(const ryString& text);
    void OnDeclaration(const ryString& text);
    void OnOther(const ryString& text);
    void OnEndNode(const char* name);

    void WriteNode(const ryXmlElement* node);
    // The declaration of version 1.0, UTF-8, not standalone, then the root's start tag.
    void BeginDocument(const char* rootName);

    // Appends text with markup characters and quotes replaced by entities. A hexadecimal
    // character reference ("&#x" hex digits ";") is kept as it stands.
    static void AppendEscaped(ryString& out, const ryString& text);

private:
    void CloseStartTag();
    void FlushLine();
    void StartLine();
    void AddMarkup(const char* open, const ryString& text, const char* close);

    ryXmlWriter* mWriter;
    int32_t mDepth = 0;
    bool mTagOpen = false;
    ryString mLine;
};
