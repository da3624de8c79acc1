#pragma once

#include "ryList.h"
#include "ryXmlParser.h"

#include <memory>
#include <vector>

// Base of every XML node. Children are visited with StartFetch and FetchNext, whose cursor lives
// in the node, so one node supports one iteration at a time. A tree belongs to one thread.
class ryXmlElement {
public:
    static constexpr int kDocument = 0;
    static constexpr int kNode = 1;
    static constexpr int kComment = 2;
    static constexpr int kDeclaration = 3;
    static constexpr int kOther = 4;

    ryXmlElement() = default;
    ryXmlElement(const ryXmlElement&) = delete;
    ryXmlElement& operator=(const ryXmlElement&) = delete;
    virtual ~ryXmlElement() = default;

    virtual int GetType() const = 0;
    virtual void StartFetch() {}
    // Stores the next child and returns true, or stores null and returns false at the end.
    virtual bool FetchNext(ryXmlElement*& node) {
        node = nullptr;
        return false;
    }

    // Serializes this node and everything below it, lines separated by "\n".
    void WriteText(ryString& text) const;
    void WriteFile(const char* path) const;
};

// A node that owns a list of children in document order.
class ryXmlParent : public ryXmlElement {
public:
    void StartFetch() override { mChildren.GetFirst(); }
    bool FetchNext(ryXmlElement*& node) override { return (node = mChildren.GetNext()) != nullptr; }

    // Read-only walk that leaves the fetch cursor alone.
    const ryList<ryXmlElement>& GetChildren() const { return mChildren; }

protected:
    ryList<ryXmlElement> mChildren;
};

// An element: name, attributes, text and children.
class ryXmlNode : public ryXmlParent {
public:
    explicit ryXmlNode(const ryString& name, const ryString& text = ryString())
        : mName(name), mText(text) {}

    int GetType() const override { return kNode; }

    const ryString& GetName() const { return mName; }
    void SetName(const char* name) { mName = name; }
    const ryString& GetText() const { return mText; }
    void SetText(const ryString& text) { mText = text; }
    // Appends text, after a line feed when there is text already.
    void AppendText(const ryString& text);

    // The value, or an empty string when there is no such attribute.
    const ryString& GetAttribute(const char* name) const;
    // An empty value removes the attribute; an empty name does nothing.
    void SetAttribute(const char* name, const char* value);
    void SetAttribute(const char* name, long value);
    void SetAttribute(const char* name, int value) { SetAttribute(name, long(value)); }
    // Takes ownership of attributes (may be null), replacing the present list.
    void SetAttributes(ryXmlAttributeList* attributes) { mAttributes.reset(attributes); }
    bool HasAttributes() const { return mAttributes && mAttributes->GetFieldCount() > 0; }
    const ryXmlAttributeList* GetAttributes() const { return mAttributes.get(); }
    void GetFirstAttribute();
    bool GetNextAttribute(ryXmlAttribute*& attribute);

    // The first child element of exactly that name, or null.
    ryXmlNode* FindChild(const char* name) const;
    // After StartFetch: the next child element of that name (of any name when name is null or
    // empty); false at the end.
    bool NextChild(ryXmlNode*& child, const char* name = nullptr);
    // The first child element whose attribute equals value; an empty value also matches an
    // absent attribute.
    ryXmlNode* FindChildByAttribute(const char* attribute, const char* value) const;

    ryXmlNode* AddChild(const char* name, const char* text = "");
    // Takes ownership of node.
    void AppendChild(ryXmlElement* node, bool atFront = false);
    // Without deleting, the caller owns the node afterwards.
    bool RemoveChild(ryXmlElement* node, bool deleteNode);

    // Texts of children, or an empty string when a child is missing.
    const ryString& GetChildText(const char* name) const;
    // Follows a null-terminated list of names from child to child.
    const ryString& GetChildText(const char* const* path) const;
    const ryString& GetChildAttribute(const char* name, const char* attribute) const;

private:
    ryString mName;
    ryString mText;
    std::unique_ptr<ryXmlAttributeList> mAttributes;
};

// Text of a comment, declaration or other markup; cannot have children.
class ryXmlTextElement : public ryXmlElement {
public:
    explicit ryXmlTextElement(const ryString& text) : mText(text) {}
    const ryString& GetText() const { return mText; }
    void SetText(const ryString& text) { mText = text; }

private:
    ryString mText;
};

// The text between "<!--" and "-->".
class ryXmlComment : public ryXmlTextElement {
public:
    using ryXmlTextElement::ryXmlTextElement;
    int GetType() const override { return kComment; }
};

// The text between "<?" and "?>".
class ryXmlDeclaration : public ryXmlTextElement {
public:
    using ryXmlTextElement::ryXmlTextElement;
    int GetType() const override { return kDeclaration; }
};

// The text between "<" and ">" of markup that is no element, comment, CDATA or declaration.
class ryXmlOther : public ryXmlTextElement {
public:
    using ryXmlTextElement::ryXmlTextElement;
    int GetType() const override { return kOther; }
};

// A whole document: top-level nodes in order and the root element among them.
class ryXmlDocument : public ryXmlParent {
public:
    // A non-empty name starts the document with a root element of that name.
    explicit ryXmlDocument(const char* rootName = "");

    int GetType() const override { return kDocument; }

    // Replace the content. On a parse error the exception passes on and the nodes built before
    // it stay in the document.
    void ParseText(const ryString& text, bool collapse);
    void ParseFile(const char* path, bool collapse);

    void Clear();
    ryXmlNode* GetRoot() const { return mRoot; }
    // Takes ownership of node; the first element appended becomes the root when there is none.
    void AppendNode(ryXmlElement* node);
    // Puts the declaration at the head of the document and returns it.
    ryXmlDeclaration* AddDeclaration(const char* version, const char* encoding,
                                     const char* standalone);

private:
    void Parse(ryXmlReader& reader, const ryString& source, bool collapse);

    ryXmlNode* mRoot = nullptr;
};

// Builds a document from parser events. One thread at a time.
class ryXmlDocParser : public ryXmlParser {
public:
    // Neither reader nor document is owned.
    ryXmlDocParser(ryXmlReader* reader, ryXmlDocument* document);

    void OnNewNode(const ryString& name, ryXmlAttributeList*& attributes,
                   bool selfClosing) override;
    void OnText(const ryString& text) override;
    void OnComment(const ryString& text) override;
    void OnDeclaration(const ryString& text) override;
    void OnOther(const ryString& text) override;
    void OnEndNode(const ryString& name) override;

private:
    // Text outside every element is dropped: a document holds no text of its own.
    void Append(ryXmlElement* node);

    ryXmlDocument* mDocument;
    // Open elements, innermost last; the document itself is below them.
    std::vector<ryXmlNode*> mOpen;
};
