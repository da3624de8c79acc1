#pragma once

#include "ryFile.h"
#include "ryList.h"
#include "ryString.h"

#include <cstdint>
#include <memory>

// One attribute of an XML start tag. One thread at a time.
class ryXmlAttribute {
public:
    ryXmlAttribute(const char* name, const char* value) : mName(name), mValue(value) {}
    virtual ~ryXmlAttribute() = default;

    const ryString& GetName() const { return mName; }
    const ryString& GetValue() const { return mValue; }
    void SetValue(const char* value) { mValue = value; }

private:
    ryString mName;
    ryString mValue;
};

// The attributes of one start tag in their order; names compare without ASCII case and occur
// at most once. One thread at a time.
class ryXmlAttributeList {
public:
    ryXmlAttributeList() = default;
    ryXmlAttributeList(const ryXmlAttributeList&) = delete;
    ryXmlAttributeList& operator=(const ryXmlAttributeList&) = delete;
    virtual ~ryXmlAttributeList() = default;

    // Replaces the value of an attribute of that name in place, or appends a new one.
    void SetField(const char* name, const char* value);
    ryXmlAttribute* FindField(const char* name) const;
    // The value, or a shared empty string that callers must not modify.
    const ryString& GetField(const char* name) const;
    void RemoveField(const char* name);
    int32_t GetFieldCount() const { return mFields.GetCount(); }

    // Iteration through the list's cursor.
    void GetFirstField() { mFields.GetFirst(); }
    bool GetNextField(ryXmlAttribute*& field) { return (field = mFields.GetNext()) != nullptr; }
    // Read-only walk that leaves the cursor alone.
    const ryList<ryXmlAttribute>& GetFields() const { return mFields; }

private:
    ryList<ryXmlAttribute> mFields;
};

// Source of the lines an XML parser reads. Lines come without their line end and without
// trailing spaces, tabs, CR and LF. One thread at a time.
class ryXmlReader {
public:
    virtual ~ryXmlReader() = default;
    // Text readers take the text itself, file readers a path.
    virtual void Open(const ryString& source) = 0;
    // False at the end of the input.
    virtual bool ReadLine(ryString& line) = 0;
};

// Lines of a text in memory, split at line feeds; bytes after a NUL are read as well.
class ryXmlTextReader : public ryXmlReader {
public:
    ryXmlTextReader() = default;
    explicit ryXmlTextReader(const ryString& text) { ryXmlTextReader::Open(text); }

    void Open(const ryString& text) override;
    bool ReadLine(ryString& line) override;

private:
    ryString mText;
    int32_t mPosition = 0;
};

// Lines of a file, read as ryFile::ReadLine yields them. Open throws when the file cannot be
// opened.
class ryXmlFileReader : public ryXmlReader {
public:
    void Open(const ryString& path) override;
    bool ReadLine(ryString& line) override;

private:
    ryFile mFile;
};

// Event-driven reader of the library's XML dialect: reports start tags, text, comments,
// declarations, other markup and end tags to the virtual callbacks. Tags must end on the line
// where they begin; unquoted attribute values are accepted. Every error throws ryException (-1)
// with the line and column in its where text. One thread at a time.
class ryXmlParser {
public:
    // Deeper nesting is refused, so that nothing built from the input recurses without bound.
    static constexpr int32_t kMaxDepth = 256;

    // The reader is not owned and must outlive the parser.
    explicit ryXmlParser(ryXmlReader* reader) : mReader(reader) {}
    ryXmlParser(const ryXmlParser&) = delete;
    ryXmlParser& operator=(const ryXmlParser&) = delete;
    virtual ~ryXmlParser() = default;

    // separator replaces each line end inside text, comments, CDATA, declarations and other
    // markup; collapse folds runs of blanks in text into one space.
    void Parse(bool collapse, const char* separator);

    // A callback may take the attribute list (null when the tag has none) by setting the pointer
    // to null; a list left there is deleted after the call.
    virtual void OnNewNode(const ryString& name, ryXmlAttributeList*& attributes, bool selfClosing);
    virtual void OnText(const ryString& text);
    virtual void OnComment(const ryString& text);
    virtual void OnDeclaration(const ryString& text);
    virtual void OnOther(const ryString& text);
    virtual void OnEndNode(const ryString& name);

private:
    enum class State {
        Outside,
        TagName,
        InTag,
        AttrName,
        AttrValueStart,
        QuotedValue,
        PlainValue,
        InText,
        InComment,
        InCData,
        InDeclaration,
        InOther
    };

    void Reset();
    void ParseLine();
    void EndLine();
    // Decodes an entity at the current position; false when the ampersand stands for itself.
    bool DecodeEntity(char& byte, int32_t& used) const;
    // literal: a decoded entity, which is never markup.
    void HandleChar(char c, bool literal);
    void HandleOutside(char c, bool literal);
    void HandleTagName(char c, bool literal);
    void HandleInTag(char c, bool literal);
    void HandleAttrName(char c, bool literal);
    void HandleAttrValueStart(char c, bool literal);
    void HandlePlainValue(char c, bool literal);
    void HandleInText(char c, bool literal);
    void HandleInDeclaration(char c, bool literal);
    void HandleInOther(char c, bool literal);
    void HandleMarkupStart();
    void HandleBang();
    void HandleTagEnd();
    void HandleStartTag();
    void HandleEndTag();
    void MarkSelfClosing();
    void StoreAttribute();
    void DeliverText(bool skipBlank);
    void LeaveMarkup();

    // The byte n places after the current one, 0 beyond the line.
    char Peek(int32_t n) const;
    bool LooksAhead(const char* text) const;
    void Consume(int32_t n);
    bool IsSlashBeforeEnd(char c) const { return c == '/' && Peek(1) == '>'; }
    [[noreturn]] void Fail(const char* fmt, ...) const RY_PRINTF(2, 3);
    [[noreturn]] void FailNotAllowed(char c) const;

    ryXmlReader* mReader;
    bool mCollapse = false;
    ryString mSeparator;
    ryString mLine;
    long mLineNumber = 0;
    int32_t mPosition = 0;
    int32_t mColumn = 0;
    State mState = State::Outside;
    ryString mText;
    ryString mTagName;
    ryString mAttrName;
    std::unique_ptr<ryXmlAttributeList> mAttributes;
    ryStringList mOpenElements;
    bool mStartTag = false;
    bool mEndTag = false;
    bool mRootSeen = false;
};
