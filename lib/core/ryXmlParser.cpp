/*
 * Parses XML line by line as bytes. A reader hands over lines without trailing blanks, and
 * ParseLine feeds each byte, or the single byte an entity decodes to, into the state machine in
 * HandleChar. Finished pieces go to the On callbacks that subclasses override. A decoded byte is
 * marked literal and never acts as markup, so &lt; stays text. The members hold the whole parse
 * state, including the stack of open element names that end tags are matched against; EndLine
 * decides what a line break means in each state, and Fail throws with line number, line text and
 * column.
 */
#include "ryXmlParser.h"

#include "ryException.h"

#include <cstring>

namespace {

struct NamedEntity {
    const char* text;
    int32_t length;
    char byte;
};
// Each entry holds the full reference, including & and the semicolon, its length and the byte it
// stands for.
constexpr NamedEntity kNamedEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsLineEndBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr would find the string's terminator for a zero byte, hence the c != 0 test.
    return c != 0 && std::strchr("-_#+\xA7$%=:;.,", c) != nullptr;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strips spaces, tabs, CR and LF from the end, so CR LF files and trailing blanks yield the same
// lines.
void TrimLineEnd(ryString& line) {
    int32_t kept = line.GetLength();
    while (kept > 0 && IsLineEndBlank(line.CharAt(kept - 1)))
        --kept;
    line.Truncate(kept);
}

const ryString& EmptyText() {
    static const ryString empty;
    return empty;
}

// Deletes an attribute list that a callback left in place, also when the callback throws.
struct AttributeListGuard {
    ~AttributeListGuard() { delete list; }
    ryXmlAttributeList* list;
};

} // namespace

// Names match without case, so a repeated attribute overwrites the earlier value instead of adding
// a second entry.
void ryXmlAttributeList::SetField(const char* name, const char* value) {
    if (ryXmlAttribute* field = FindField(name))
        field->SetValue(value);
    else
        mFields.AppendPtr(new ryXmlAttribute(name, value), true);
}

ryXmlAttribute* ryXmlAttributeList::FindField(const char* name) const {
    for (ryXmlAttribute* field : mFields)
        if (field->GetName().EqualsNoCase(name))
            return field;
    return nullptr;
}

const ryString& ryXmlAttributeList::GetField(const char* name) const {
    ryXmlAttribute* field = FindField(name);
    return field ? field->GetValue() : EmptyText();
}

void ryXmlAttributeList::RemoveField(const char* name) {
    if (ryXmlAttribute* field = FindField(name))
        mFields.RemovePtr(field, true);
}

void ryXmlTextReader::Open(const ryString& text) {
    mText = text;
    mPosition = 0;
}

// Splits at each line feed: a, line feed, b yields "a" then "b" then false; a final line feed adds
// no empty line, since the position then equals the length.
bool ryXmlTextReader::ReadLine(ryString& line) {
    int32_t length = mText.GetLength();
    if (mPosition >= length) {
        line.Clear();
        return false;
    }
    const char* data = mText.GetText();
    const void* feed = std::memchr(data + mPosition, '\n', size_t(length - mPosition));
    int32_t end = feed ? int32_t(static_cast<const char*>(feed) - data) : length;
    line.Assign(data + mPosition, end - mPosition);
    mPosition = feed ? end + 1 : length;
    TrimLineEnd(line);
    return true;
}

void ryXmlFileReader::Open(const ryString& path) {
    mFile.SetName(path.GetText());
    mFile.Open(0);
}

bool ryXmlFileReader::ReadLine(ryString& line) {
    // The file is closed as soon as it ends or if it was never open, and later calls keep
    // returning false.
    if (!mFile.IsOpen() || !mFile.ReadLine(line)) {
        mFile.Close();
        line.Clear();
        return false;
    }
    TrimLineEnd(line);
    return true;
}

void ryXmlParser::OnNewNode(const ryString&, ryXmlAttributeList*&, bool) {}
void ryXmlParser::OnText(const ryString&) {}
void ryXmlParser::OnComment(const ryString&) {}
void ryXmlParser::OnDeclaration(const ryString&) {}
void ryXmlParser::OnOther(const ryString&) {}
void ryXmlParser::OnEndNode(const ryString&) {}

void ryXmlParser::Reset() {
    mLine.Clear();
    mLineNumber = 0;
    mPosition = 0;
    mColumn = 0;
    mState = State::Outside;
    mText.Clear();
    mTagName.Clear();
    mAttrName.Clear();
    mAttributes.reset();
    mOpenElements.Clear();
    mStartTag = mEndTag = mRootSeen = false;
}

void ryXmlParser::Parse(bool collapse, const char* separator) {
    // Reset runs first, so each call starts with a fresh state and an empty open-element stack.
    Reset();
    mCollapse = collapse;
    mSeparator = separator;
    while (mReader && mReader->ReadLine(mLine)) {
        ++mLineNumber;
        ParseLine();
        EndLine();
    }
    // Input with no element at all, even if it holds comments, fails here.
    if (!mRootSeen)
        Fail("No XML document node found");
}

void ryXmlParser::ParseLine() {
    mColumn = 1;
    for (mPosition = 0; mPosition < mLine.GetLength(); ++mPosition, ++mColumn) {
        char c = mLine.GetText()[mPosition];
        char decoded = 0;
        int32_t used = 0;
        // Comments and CDATA keep entity references as written.
        bool decodes = mState != State::InComment && mState != State::InCData;
        // For "&amp;" at position 3, used is 5, so the position becomes 7 and the loop step lands
        // on 8, the byte after the semicolon.
        if (c == '&' && decodes && DecodeEntity(decoded, used)) {
            // The loop goes on after the entity.
            mPosition += used - 1;
            // A reference that decodes to zero, such as &#0;, is consumed but produces no byte.
            if (decoded != 0)
                HandleChar(decoded, true);
        } else {
            HandleChar(c, false);
        }
    }
}

// Text states get the separator only once some text has been collected, so line breaks right after
// a start tag vanish. Comments, CDATA, declarations and other markup keep every break. Inside a
// tag a line end is an error, so tags and quoted values cannot span lines.
void ryXmlParser::EndLine() {
    switch (mState) {
    case State::Outside:
        break;
    case State::InText:
        if (!mText.IsEmpty())
            mText.Append(mSeparator);
        break;
    case State::InComment:
    case State::InCData:
    case State::InDeclaration:
    case State::InOther:
        mText.Append(mSeparator);
        break;
    default:
        Fail("unexpected end of line inside XML tag");
    }
}

bool ryXmlParser::DecodeEntity(char& byte, int32_t& used) const {
    const char* p = mLine.GetText() + mPosition;
    int32_t available = mLine.GetLength() - mPosition;
    for (const NamedEntity& entity : kNamedEntities) {
        if (available >= entity.length && std::memcmp(p, entity.text, size_t(entity.length)) == 0) {
            byte = entity.byte;
            used = entity.length;
            return true;
        }
    }
    if (available < 4 || p[1] != '#')
        return false;
    if (p[2] == 'x') {
        // Exactly two characters between "&#x" and the first semicolon.
        if (available < 6 || p[3] == ';' || p[4] == ';' || p[5] != ';')
            return false;
        // "&#x4F;" gives 4 * 16 + 15 = 79 and uses six bytes.
        int value = 0;
        for (int32_t i = 3; i < 5 && HexDigit(p[i]) >= 0; ++i)
            value = value * 16 + HexDigit(p[i]);
        byte = char(value);
        used = 6;
        return true;
    }
    // One to three characters between "&#" and the first semicolon.
    int32_t semicolon = 2;
    // semicolon stops at the index of the ';': for "&#60;" it is 4, the value is 60 and used is 5.
    while (semicolon < 6 && semicolon < available && p[semicolon] != ';')
        ++semicolon;
    // "&#;" and references without a ';' within three digits are not decoded.
    if (semicolon == 2 || semicolon >= 6 || semicolon >= available)
        return false;
    int value = 0;
    for (int32_t i = 2; i < semicolon && p[i] >= '0' && p[i] <= '9'; ++i)
        value = value * 10 + (p[i] - '0');
    // Values wrap to one byte: "&#300;" gives 300 % 256 = 44.
    byte = char(value % 256);
    used = semicolon + 1;
    return true;
}

void ryXmlParser::HandleChar(char c, bool literal) {
    switch (mState) {
    case State::Outside:
        HandleOutside(c, literal);
        break;
    case State::TagName:
        HandleTagName(c, literal);
        break;
    case State::InTag:
        HandleInTag(c, literal);
        break;
    case State::AttrName:
        HandleAttrName(c, literal);
        break;
    case State::AttrValueStart:
        HandleAttrValueStart(c, literal);
        break;
    case State::QuotedValue:
        // Only an unescaped quote ends the value, so &quot; inside it stays part of the value.
        if (!literal && c == '"') {
            StoreAttribute();
            mState = State::InTag;
        } else {
            mText.AppendChar(c);
        }
        break;
    case State::PlainValue:
        HandlePlainValue(c, literal);
        break;
    case State::InText:
        HandleInText(c, literal);
        break;
    case State::InComment:
        // Comment text ends at "-->"; Consume(2) skips "->", so the loop continues after the '>',
        // and a '-' without "->" after it is kept.
        if (c == '-' && LooksAhead("->")) {
            OnComment(mText);
            Consume(2);
            LeaveMarkup();
        } else {
            mText.AppendChar(c);
        }
        break;
    case State::InCData:
        if (c == ']' && LooksAhead("]>")) {
            // CDATA content reaches OnText as its own event, after any pending text was already
            // reported at the '<'.
            OnText(mText);
            Consume(2);
            LeaveMarkup();
        } else {
            mText.AppendChar(c);
        }
        break;
    case State::InDeclaration:
        HandleInDeclaration(c, literal);
        break;
    case State::InOther:
        HandleInOther(c, literal);
        break;
    }
}

void ryXmlParser::HandleOutside(char c, bool literal) {
    if (!literal) {
        if (IsBlank(c))
            return;
        if (c == '<')
            return HandleMarkupStart();
        if (c == '"' || c == '>')
            FailNotAllowed(c);
    }
    // Every other path ends in this error, literal bytes included; the FailNotAllowed calls above
    // only give a more specific message.
    Fail("invalid character '%c' outside XML Element", c);
}

void ryXmlParser::HandleTagName(char c, bool literal) {
    if (!literal) {
        // Blanks before the name, as in "< a>", are skipped; the first blank after it moves on to
        // attributes.
        if (IsBlank(c)) {
            if (!mTagName.IsEmpty())
                mState = State::InTag;
            return;
        }
        if (IsSlashBeforeEnd(c))
            return MarkSelfClosing();
        if (c == '>')
            return HandleTagEnd();
        if (c == '<' || c == '"' || c == '=')
            FailNotAllowed(c);
    }
    if (!IsNameChar(c))
        Fail("invalid character '%c' in XML tag name", c);
    mTagName.AppendChar(c);
}

void ryXmlParser::HandleInTag(char c, bool literal) {
    if (!literal) {
        if (IsBlank(c))
            return;
        if (IsSlashBeforeEnd(c))
            return MarkSelfClosing();
        if (c == '>')
            return HandleTagEnd();
        if (c == '<' || c == '"' || c == '=')
            FailNotAllowed(c);
    }
    mAttrName.Clear();
    mAttrName.AppendChar(c);
    mState = State::AttrName;
}

void ryXmlParser::HandleAttrName(char c, bool literal) {
    if (!literal) {
        if (IsBlank(c) || c == '=') {
            if (mAttrName.IsEmpty())
                Fail("XML Empty attribute name");
            mState = State::AttrValueStart;
            return;
        }
        if (c == '<' || c == '"' || c == '>')
            FailNotAllowed(c);
    }
    mAttrName.AppendChar(c);
}

void ryXmlParser::HandleAttrValueStart(char c, bool literal) {
    if (!literal) {
        // Blanks and '=' are skipped, so a = "x" and a=x both reach a value.
        if (IsBlank(c) || c == '=')
            return;
        if (c == '"') {
            mText.Clear();
            mState = State::QuotedValue;
            return;
        }
        if (c == '<' || c == '>')
            FailNotAllowed(c);
    }
    mText.Clear();
    mText.AppendChar(c);
    mState = State::PlainValue;
}

// An unquoted value ends at a blank, where IsSlashBeforeEnd holds, or at '>', and is stored each
// time before the tag state moves on: <n a=1> stores a as 1 and then ends the tag.
void ryXmlParser::HandlePlainValue(char c, bool literal) {
    if (!literal) {
        if (IsBlank(c)) {
            StoreAttribute();
            mState = State::InTag;
            return;
        }
        if (IsSlashBeforeEnd(c)) {
            StoreAttribute();
            MarkSelfClosing();
            mState = State::InTag;
            return;
        }
        if (c == '>') {
            StoreAttribute();
            return HandleTagEnd();
        }
    }
    mText.AppendChar(c);
}

void ryXmlParser::HandleInText(char c, bool literal) {
    if (!literal) {
        if (IsBlank(c)) {
            int32_t length = mText.GetLength();
            // With collapse, a blank is added only after a non-blank, so a, space, tab, space, b
            // becomes "a b"; without it, each blank becomes a space, giving three between.
            if (!mCollapse || length == 0 || !IsBlank(mText.CharAt(length - 1)))
                mText.AppendChar(' ');
            return;
        }
        if (c == '<')
            return HandleMarkupStart();
        if (c == '>')
            FailNotAllowed(c);
    }
    mText.AppendChar(c);
}

void ryXmlParser::HandleInDeclaration(char c, bool literal) {
    if (!literal) {
        // The '?' before the final '>' is left out of the text; any other '?' is kept.
        if (c == '?' && Peek(1) == '>')
            return;
        if (c == '>') {
            OnDeclaration(mText);
            return LeaveMarkup();
        }
        if (c == '<')
            FailNotAllowed(c);
    }
    mText.AppendChar(c);
}

void ryXmlParser::HandleInOther(char c, bool literal) {
    if (!literal) {
        if (c == '>') {
            OnOther(mText);
            return LeaveMarkup();
        }
        if (c == '<')
            FailNotAllowed(c);
    }
    mText.AppendChar(c);
}

void ryXmlParser::HandleMarkupStart() {
    if (mState == State::InText && !mText.ConsistsOf(" \t\r\n"))
        OnText(mText);
    mText.Clear();
    // A '<' may not end a line, because a tag cannot continue on the next one.
    if (mPosition + 1 >= mLine.GetLength())
        Fail("XML closing > missing");
    Consume(1);
    char next = mLine.GetText()[mPosition];
    if (next == '!')
        return HandleBang();
    mTagName.Clear();
    if (next == '/') {
        mEndTag = true;
        mState = State::TagName;
    } else if (next == '?') {
        mState = State::InDeclaration;
    } else if (IsNameChar(next) || IsBlank(next)) {
        mStartTag = true;
        if (!IsBlank(next))
            mTagName.AppendChar(next);
        mState = State::TagName;
    } else {
        mText.AppendChar(next);
        mState = State::InOther;
    }
}

void ryXmlParser::HandleBang() {
    char kind = Peek(1);
    if (kind != '-' && kind != '[')
        Fail("XML Invalid start of a tag, expected <!-- or <![CDATA[");
    // After this step the position is on the '-' or '['; for CDATA, Consume(6) then lands on the
    // last '[' of "<![CDATA[" and the loop step moves past it.
    Consume(1);
    if (kind == '-') {
        if (Peek(1) != '-')
            Fail("XML Invalid start of a tag, expected <!--");
        Consume(1);
        mState = State::InComment;
    } else {
        if (!LooksAhead("CDATA["))
            Fail("XML Invalid start of a tag, expected <![CDATA[");
        Consume(6);
        mState = State::InCData;
    }
}

void ryXmlParser::HandleTagEnd() {
    // "< >" reaches here with an empty name and fails.
    if (mTagName.IsEmpty())
        Fail("XML Empty tag name");
    if (mStartTag)
        HandleStartTag();
    else
        HandleEndTag();
    // Per-tag state is cleared before LeaveMarkup chooses text or outside from the open-element
    // stack.
    mTagName.Clear();
    mAttrName.Clear();
    mAttributes.reset();
    mStartTag = mEndTag = false;
    LeaveMarkup();
}

void ryXmlParser::HandleStartTag() {
    // mEndTag in a start tag means MarkSelfClosing ran.
    bool selfClosing = mEndTag;
    bool topLevel = mOpenElements.IsEmpty();
    // Only elements that stay open count toward kMaxDepth.
    if (!selfClosing && mOpenElements.GetCount() >= kMaxDepth)
        Fail("XML nesting deeper than %d elements", int(kMaxDepth));
    {
        // The guard owns the list during the callback; a callback that keeps the list nulls the
        // pointer, otherwise the list is deleted when the block ends, also on an exception.
        AttributeListGuard guard{mAttributes.release()};
        OnNewNode(mTagName, guard.list, selfClosing);
    }
    // topLevel was taken before the push, so the first element becomes the root and any later
    // top-level element fails, after its OnNewNode has already run.
    if (topLevel) {
        if (mRootSeen)
            Fail("XML Already found a Document node");
        mRootSeen = true;
    }
    if (!selfClosing)
        mOpenElements.Append(mTagName);
}

void ryXmlParser::HandleEndTag() {
    const ryString* open = mOpenElements.GetLastMember();
    if (!open)
        Fail("XML Tagname mismatch: Opened none Closed '%s'", mTagName.GetText());
    // End tags must match the innermost open name; the stack is popped before OnEndNode runs.
    if (*open != mTagName)
        Fail("XML Tagname mismatch: Opened '%s' Closed '%s'", open->GetText(), mTagName.GetText());
    mOpenElements.Remove(mOpenElements.GetTail());
    OnEndNode(mTagName);
}

void ryXmlParser::MarkSelfClosing() {
    if (mEndTag)
        Fail("XML found slash twice (like </name/>)");
    mEndTag = true;
}

void ryXmlParser::StoreAttribute() {
    if (!mAttributes)
        mAttributes.reset(new ryXmlAttributeList());
    mAttributes->SetField(mAttrName.GetText(), mText.GetText());
    mAttrName.Clear();
    mText.Clear();
}

void ryXmlParser::LeaveMarkup() {
    mText.Clear();
    mState = mOpenElements.IsEmpty() ? State::Outside : State::InText;
}

char ryXmlParser::Peek(int32_t n) const {
    int32_t at = mPosition + n;
    return at >= 0 && at < mLine.GetLength() ? mLine.GetText()[at] : 0;
}

bool ryXmlParser::LooksAhead(const char* text) const {
    int32_t n = int32_t(std::strlen(text));
    // Compares the bytes right after the current one and is false when the line is too short.
    return mLine.GetLength() - mPosition - 1 >= n &&
           std::memcmp(mLine.GetText() + mPosition + 1, text, size_t(n)) == 0;
}

void ryXmlParser::Consume(int32_t n) {
    // Moving the column along with the position keeps error columns aligned after skipped markup.
    mPosition += n;
    mColumn += n;
}

void ryXmlParser::Fail(const char* fmt, ...) const {
    ryString text;
    va_list args;
    va_start(args, fmt);
    text.FormatV(fmt, args, false);
    va_end(args);
    ryString where;
    where.Format("XML Parsing Error in Line %ld '%s' at column %d", mLineNumber, mLine.GetText(),
                 mColumn);
    ThrowException(-1, text.GetText(), where.GetText());
}

void ryXmlParser::FailNotAllowed(char c) const {
    Fail("XML '%c' not allowed here", c);
}
