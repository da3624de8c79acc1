/*
 * Builds, edits, parses and writes XML trees in memory. Each parent owns its children through its
 * list, and the document also remembers the first top-level element as its root. Parse clears the
 * document, opens the reader on the text or path, and lets ryXmlDocParser turn parser events into
 * nodes. In that parser, a stack of open elements decides whether a new item goes under the
 * innermost open node or at the top level. Writing hands the subtree to ryXmlSerializer with a
 * text or file writer.
 */
#include "ryXmlDocument.h"

#include "ryXmlSerializer.h"

namespace {

// A lookup that finds nothing returns a reference to this static empty string, which outlives
// every caller.
const ryString& EmptyText() {
    static const ryString empty;
    return empty;
}

// Comments, declarations and other markup yield null, so name and attribute lookups skip them.
ryXmlNode* AsNode(ryXmlElement* element) {
    return element && element->GetType() == ryXmlElement::kNode ? static_cast<ryXmlNode*>(element)
                                                                : nullptr;
}

} // namespace

void ryXmlElement::WriteText(ryString& text) const {
    ryXmlTextWriter writer(text, "\n");
    ryXmlSerializer serializer(&writer);
    serializer.WriteNode(this);
}

void ryXmlElement::WriteFile(const char* path) const {
    ryXmlFileWriter writer(path, "\n");
    ryXmlSerializer serializer(&writer);
    serializer.WriteNode(this);
    writer.Close();
}

// Appending a, then b, leaves a, a line feed, b; the document parser joins the text pieces of one
// element this way.
void ryXmlNode::AppendText(const ryString& text) {
    if (!mText.IsEmpty())
        mText.AppendChar('\n');
    mText.Append(text);
}

const ryString& ryXmlNode::GetAttribute(const char* name) const {
    return mAttributes ? mAttributes->GetField(name) : EmptyText();
}

// The list is created only when a value is stored, so a node without attributes keeps a null list.
void ryXmlNode::SetAttribute(const char* name, const char* value) {
    if (!name || !*name)
        return;
    if (!value || !*value) {
        if (mAttributes)
            mAttributes->RemoveField(name);
        return;
    }
    if (!mAttributes)
        mAttributes.reset(new ryXmlAttributeList());
    mAttributes->SetField(name, value);
}

void ryXmlNode::SetAttribute(const char* name, long value) {
    ryString text;
    text.Format("%ld", value);
    SetAttribute(name, text.GetText());
}

void ryXmlNode::GetFirstAttribute() {
    if (mAttributes)
        mAttributes->GetFirstField();
}

bool ryXmlNode::GetNextAttribute(ryXmlAttribute*& attribute) {
    // Cleared first so the caller sees null at the end and on nodes without attributes.
    attribute = nullptr;
    return mAttributes && mAttributes->GetNextField(attribute);
}

ryXmlNode* ryXmlNode::FindChild(const char* name) const {
    for (ryXmlElement* child : mChildren) {
        ryXmlNode* node = AsNode(child);
        if (node && node->GetName() == name)
            return node;
    }
    return nullptr;
}

// Shares the cursor with StartFetch and FetchNext: with children a, a comment, b and a,
// NextChild(x, "a") returns the first a, then the last a, then false.
bool ryXmlNode::NextChild(ryXmlNode*& child, const char* name) {
    bool anyName = !name || !*name;
    while (ryXmlElement* element = mChildren.GetNext()) {
        ryXmlNode* node = AsNode(element);
        if (node && (anyName || node->GetName() == name)) {
            child = node;
            return true;
        }
    }
    child = nullptr;
    return false;
}

ryXmlNode* ryXmlNode::FindChildByAttribute(const char* attribute, const char* value) const {
    for (ryXmlElement* child : mChildren) {
        ryXmlNode* node = AsNode(child);
        if (node && node->GetAttribute(attribute) == value)
            return node;
    }
    return nullptr;
}

ryXmlNode* ryXmlNode::AddChild(const char* name, const char* text) {
    ryXmlNode* child = new ryXmlNode(name, text); // owned by the children list below
    mChildren.AppendPtr(child, true);
    return child;
}

void ryXmlNode::AppendChild(ryXmlElement* node, bool atFront) {
    mChildren.AppendPtr(node, true, atFront);
}

// Compares pointers, so only a direct child is found; Remove deletes it through the owning list,
// while Detach hands it back.
bool ryXmlNode::RemoveChild(ryXmlElement* node, bool deleteNode) {
    for (ryListItem<ryXmlElement>* item = mChildren.GetHead(); item; item = item->GetNext()) {
        if (item->GetMember() == node) {
            if (deleteNode)
                mChildren.Remove(item);
            else
                mChildren.Detach(item);
            return true;
        }
    }
    return false;
}

const ryString& ryXmlNode::GetChildText(const char* name) const {
    ryXmlNode* child = FindChild(name);
    return child ? child->GetText() : EmptyText();
}

const ryString& ryXmlNode::GetChildText(const char* const* path) const {
    const ryXmlNode* node = this;
    for (; path && *path && node; ++path)
        node = node->FindChild(*path);
    // With path {"a", "b", null} the text of child b of child a is returned; an empty path ends on
    // this node and gives the empty string, not the node's own text.
    return node && node != this ? node->GetText() : EmptyText();
}

const ryString& ryXmlNode::GetChildAttribute(const char* name, const char* attribute) const {
    ryXmlNode* child = FindChild(name);
    return child ? child->GetAttribute(attribute) : EmptyText();
}

ryXmlDocument::ryXmlDocument(const char* rootName) {
    if (rootName && *rootName)
        AppendNode(new ryXmlNode(rootName)); // owned by the document from here
}

void ryXmlDocument::Clear() {
    mChildren.Clear();
    // mRoot points into the cleared children, so it must be reset with them.
    mRoot = nullptr;
}

void ryXmlDocument::AppendNode(ryXmlElement* node) {
    if (!node)
        return;
    mChildren.AppendPtr(node, true);
    // Only the first element sets the root; a declaration or comment appended first leaves it
    // null.
    if (!mRoot)
        mRoot = AsNode(node);
}

ryXmlDeclaration* ryXmlDocument::AddDeclaration(const char* version, const char* encoding,
                                                const char* standalone) {
    ryString text;
    text.Format("xml version=\"%s\" encoding=\"%s\" standalone=\"%s\"", version, encoding,
                standalone);
    ryXmlDeclaration* declaration = new ryXmlDeclaration(text); // owned by the list below
    mChildren.AppendPtr(declaration, true, true);
    return declaration;
}

void ryXmlDocument::ParseText(const ryString& text, bool collapse) {
    ryXmlTextReader reader;
    Parse(reader, text, collapse);
}

void ryXmlDocument::ParseFile(const char* path, bool collapse) {
    ryXmlFileReader reader;
    Parse(reader, path, collapse);
}

void ryXmlDocument::Parse(ryXmlReader& reader, const ryString& source, bool collapse) {
    // Cleared before the reader opens, so the old content is gone even when opening or parsing
    // throws.
    Clear();
    reader.Open(source);
    ryXmlDocParser parser(&reader, this);
    parser.Parse(collapse, "\n");
}

ryXmlDocParser::ryXmlDocParser(ryXmlReader* reader, ryXmlDocument* document)
    : ryXmlParser(reader), mDocument(document) {}

void ryXmlDocParser::OnNewNode(const ryString& name, ryXmlAttributeList*& attributes,
                               bool selfClosing) {
    // The unique_ptr holds the node until Append takes it; nulling attributes after SetAttributes
    // tells the parser the list now belongs to the node, so its guard does not delete it.
    std::unique_ptr<ryXmlNode> node(new ryXmlNode(name));
    node->SetAttributes(attributes);
    attributes = nullptr;
    ryXmlNode* added = node.get();
    Append(node.release());
    // Self-closing nodes get no end event, so they are never pushed.
    if (!selfClosing)
        mOpen.push_back(added);
}

void ryXmlDocParser::OnText(const ryString& text) {
    if (!mOpen.empty())
        mOpen.back()->AppendText(text);
}

void ryXmlDocParser::OnComment(const ryString& text) {
    Append(new ryXmlComment(text)); // Append takes ownership
}

void ryXmlDocParser::OnDeclaration(const ryString& text) {
    Append(new ryXmlDeclaration(text)); // Append takes ownership
}

void ryXmlDocParser::OnOther(const ryString& text) {
    Append(new ryXmlOther(text)); // Append takes ownership
}

void ryXmlDocParser::OnEndNode(const ryString&) {
    if (!mOpen.empty())
        mOpen.pop_back();
}

void ryXmlDocParser::Append(ryXmlElement* node) {
    if (mOpen.empty())
        mDocument->AppendNode(node);
    else
        mOpen.back()->AppendChild(node);
}
