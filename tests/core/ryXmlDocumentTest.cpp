/*
 * Tests ryXmlDocument and ryXmlSerializer. For the document, it covers parsing text and files into
 * a node tree, navigating by name, path and attribute, editing attributes and children, and
 * writing the tree back as indented text. It also checks how the serializer escapes text and which
 * line each call emits. LineCollector captures the serializer's output line by line. ChildNames
 * walks element children with the StartFetch/NextChild cursor, using an optional name filter.
 * kSample is the shared input for several tests, so its shape fixes what they expect.
 */
#include "ryXmlDocument.h"

#include "ryException.h"
#include "ryXmlSerializer.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Collects the written lines.
class LineCollector : public ryXmlWriter {
public:
    // Each written line is stored without a line end, so expectations list bare lines.
    void WriteLine(const ryString& line) override { lines.emplace_back(line.GetText()); }
    std::vector<std::string> lines;
};

std::vector<std::string> ChildNames(ryXmlNode& node, const char* name) {
    std::vector<std::string> names;
    ryXmlNode* child = nullptr;
    // StartFetch resets the cursor before NextChild. A null name matches every element child, and
    // comments are skipped.
    node.StartFetch();
    while (node.NextChild(child, name))
        names.emplace_back(child->GetName().GetText());
    return names;
}

// The sample includes an unquoted attribute value, a comment among the elements, text split by a
// comment, and a self-closing element.
const char kSample[] = "<?xml version=\"1.0\"?>\n"
                       "<cfg Mode=\"on\" n=3>\n"
                       "  <!-- servers -->\n"
                       "  <srv id=\"a\"><host>h1</host><port>1799</port></srv>\n"
                       "  <srv id=\"b\"><host>h2</host></srv>\n"
                       "  <note>first<!--x-->second</note>\n"
                       "  <empty/>\n"
                       "</cfg>\n";

} // namespace

TEST(ryXmlDocument, ParseTextBuildsTheTree) {
    ryXmlDocument document;
    document.ParseText(kSample, true);
    ryXmlNode* root = document.GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetName().GetText(), "cfg");
    // At document level there are only the declaration and the root, since the comment sits inside
    // the root.
    EXPECT_EQ(document.GetChildren().GetCount(), 2);
    EXPECT_EQ(document.GetChildren().GetFirstMember()->GetType(), ryXmlElement::kDeclaration);

    // Attribute lookup ignores case ("mode" finds "Mode"), while the child name filter does not
    // ("SRV" finds nothing).
    EXPECT_STREQ(root->GetAttribute("mode").GetText(), "on");
    EXPECT_STREQ(root->GetAttribute("N").GetText(), "3");
    EXPECT_TRUE(root->GetAttribute("missing").IsEmpty());
    EXPECT_EQ(ChildNames(*root, nullptr),
              (std::vector<std::string>{"srv", "srv", "note", "empty"}));
    EXPECT_EQ(ChildNames(*root, "srv"), (std::vector<std::string>{"srv", "srv"}));
    EXPECT_EQ(ChildNames(*root, "SRV"), std::vector<std::string>{});

    const char* const hostPath[] = {"srv", "host", nullptr};
    const char* const missingPath[] = {"srv", "nothing", "host", nullptr};
    // The path is null-terminated and follows the first match at each step; any missing step
    // yields empty text.
    EXPECT_STREQ(root->GetChildText(hostPath).GetText(), "h1");
    EXPECT_TRUE(root->GetChildText(missingPath).IsEmpty());
    // Text pieces separated by a comment are joined with a line break.
    EXPECT_STREQ(root->GetChildText("note").GetText(), "first\nsecond");
    EXPECT_TRUE(root->GetChildText("empty").IsEmpty());
    EXPECT_STREQ(root->GetChildAttribute("srv", "ID").GetText(), "a");
    ASSERT_NE(root->FindChildByAttribute("id", "b"), nullptr);
    EXPECT_STREQ(root->FindChildByAttribute("id", "b")->GetChildText("host").GetText(), "h2");
    // An empty value matches the first child without that attribute, because a missing attribute
    // reads as empty.
    EXPECT_STREQ(root->FindChildByAttribute("id", "")->GetName().GetText(), "note");
    EXPECT_EQ(root->FindChildByAttribute("id", "c"), nullptr);

    ryXmlElement* element = nullptr;
    // The root's first child is the comment, and fetching children from a comment yields nothing.
    ryXmlElement* comment = root->GetChildren().GetFirstMember();
    comment->StartFetch();
    EXPECT_FALSE(comment->FetchNext(element));
    EXPECT_EQ(element, nullptr);
}

TEST(ryXmlDocument, SelfClosingRootHasNoChildren) {
    ryXmlDocument document;
    // A self-closing root keeps its attributes but gets no children.
    document.ParseText("<a x=\"1\"/>", true);
    ASSERT_NE(document.GetRoot(), nullptr);
    EXPECT_STREQ(document.GetRoot()->GetAttribute("x").GetText(), "1");
    EXPECT_TRUE(document.GetRoot()->GetChildren().IsEmpty());
}

TEST(ryXmlDocument, ParseErrorKeepsWhatWasBuiltAndReparseReplacesIt) {
    // The document starts with its own root. The failing parse replaces it and keeps the elements
    // built before the mismatched close.
    ryXmlDocument document("old");
    EXPECT_THROW(document.ParseText("<a><b/><c>x</a>", true), ryException);
    ASSERT_NE(document.GetRoot(), nullptr);
    EXPECT_STREQ(document.GetRoot()->GetName().GetText(), "a");
    EXPECT_EQ(ChildNames(*document.GetRoot(), nullptr), (std::vector<std::string>{"b", "c"}));

    // The second top-level element raises an error, yet it is still added to the document's
    // children, while the root stays the first element.
    EXPECT_THROW(document.ParseText("<a/><b/>", true), ryException);
    EXPECT_STREQ(document.GetRoot()->GetName().GetText(), "a");
    EXPECT_EQ(document.GetChildren().GetCount(), 2);

    // Top-level CDATA is dropped, and a successful parse replaces everything from the failed ones.
    document.ParseText("<![CDATA[dropped]]><z/>", true);
    EXPECT_STREQ(document.GetRoot()->GetName().GetText(), "z");
    EXPECT_EQ(document.GetChildren().GetCount(), 1);
}

TEST(ryXmlDocument, EditingAttributesAndChildren) {
    ryXmlDocument document("root");
    ryXmlNode* root = document.GetRoot();
    ASSERT_NE(root, nullptr);
    // A case-insensitive repeat replaces the value but keeps the first spelling. An empty name is
    // ignored, an empty value removes the attribute, and integers are formatted as decimal text.
    root->SetAttribute("a", "1");
    root->SetAttribute("A", "2");
    root->SetAttribute("n", 42);
    root->SetAttribute("", "ignored");
    root->SetAttribute("gone", "x");
    root->SetAttribute("GONE", "");
    std::vector<std::string> attributes;
    ryXmlAttribute* attribute = nullptr;
    root->GetFirstAttribute();
    while (root->GetNextAttribute(attribute))
        attributes.push_back(std::string(attribute->GetName().GetText()) + "=" +
                             attribute->GetValue().GetText());
    EXPECT_EQ(attributes, (std::vector<std::string>{"a=2", "n=42"}));

    ryXmlNode* second = root->AddChild("second", "2");
    // With true, the new child goes before the existing ones. The comment is appended but is not
    // listed by ChildNames.
    root->AppendChild(new ryXmlNode("first"), true);
    ryXmlComment* comment = new ryXmlComment("c");
    root->AppendChild(comment);
    EXPECT_EQ(ChildNames(*root, nullptr), (std::vector<std::string>{"first", "second"}));
    // With true, removal deletes the child. With false, it only detaches the child, leaving the
    // caller to own it, and a second removal finds nothing.
    EXPECT_TRUE(root->RemoveChild(comment, true));
    EXPECT_TRUE(root->RemoveChild(second, false));
    std::unique_ptr<ryXmlNode> detached(second);
    EXPECT_FALSE(root->RemoveChild(second, true));
    EXPECT_EQ(ChildNames(*root, nullptr), (std::vector<std::string>{"first"}));

    // A node appended after the root becomes a document-level sibling, and the root stays
    // unchanged.
    document.AppendNode(new ryXmlNode("late"));
    EXPECT_EQ(document.GetRoot(), root);
    document.AddDeclaration("1.0", "ISO-8859-1", "yes");
    ryString text;
    document.WriteText(text);
    // The declaration added last is written first. Attributes appear in insertion order, a
    // childless element is self-closed, and each depth is indented by two spaces.
    EXPECT_STREQ(text.GetText(),
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n"
                 "<root a=\"2\" n=\"42\">\n"
                 "  <first/>\n"
                 "</root>\n"
                 "<late/>\n");
}

TEST(ryXmlDocument, WriteTextPutsTextBesideTheStartTag) {
    ryXmlDocument document;
    document.ParseText(kSample, true);
    ryString text;
    document.GetRoot()->FindChild("srv")->WriteText(text);
    // Text-only children keep their text on the same line as the start tag.
    EXPECT_STREQ(text.GetText(), "<srv id=\"a\">\n"
                                 "  <host>h1</host>\n"
                                 "  <port>1799</port>\n"
                                 "</srv>\n");
}

TEST(ryXmlDocument, FileRoundTripAndMissingFile) {
    // A fresh temporary directory keeps the file name from colliding with other runs.
    char pattern[] = "/tmp/ryXmlDocumentTest.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string path = std::string(pattern) + "/doc.xml";

    ryXmlDocument document;
    document.ParseText(kSample, true);
    document.WriteFile(path.c_str());
    ryString written;
    ASSERT_TRUE(written.ReadFile(path.c_str()));
    ryString expected;
    document.WriteText(expected);
    // WriteFile must write exactly the text that WriteText produces.
    EXPECT_STREQ(written.GetText(), expected.GetText());

    ryXmlDocument reread;
    reread.ParseFile(path.c_str(), true);
    ryString again;
    reread.WriteText(again);
    // Parsing the written file and writing it again must give the same text.
    EXPECT_STREQ(again.GetText(), expected.GetText());

    unlink(path.c_str());
    try {
        reread.ParseFile(path.c_str(), true);
        ADD_FAILURE() << "no exception";
    } catch (const ryException& e) {
        // A missing file raises an exception carrying the system error code.
        EXPECT_EQ(e.GetCode(), ENOENT);
    }
    rmdir(pattern);
}

// Escaping turns the five special characters into entities and leaves tabs, line breaks and high
// bytes alone. Well-formed hexadecimal references pass through, while decimal or malformed
// references get their ampersand escaped.
TEST(ryXmlSerializer, EscapingKeepsOnlyHexReferences) {
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
        {"a\tb\nc\xE4", "a\tb\nc\xE4"},
        {"&#x41;&#x4142;", "&#x41;&#x4142;"},
        {"&#65;", "&amp;#65;"},
        {"&#x;", "&amp;#x;"},
        {"&#xZZ;", "&amp;#xZZ;"},
        {"&#x41", "&amp;#x41"},
        {"&#x<b>;", "&amp;#x&lt;b&gt;;"},
    };
    for (const Case& c : cases) {
        ryString out;
        ryXmlSerializer::AppendEscaped(out, c.text);
        EXPECT_STREQ(out.GetText(), c.escaped) << c.text;
    }
}

// A comment before BeginDocument is written first. BeginDocument emits a UTF-8 declaration and
// opens the root tag. Attributes join the open tag until text follows, and that text sits beside
// it. A double written with precision 2 shows two decimals, CDATA content is not escaped, and
// empty elements, or a node ended right after opening, are self-closed.
TEST(ryXmlSerializer, LinesOfEachOperation) {
    LineCollector lines;
    ryXmlSerializer serializer(&lines);
    serializer.OnComment("c");
    serializer.BeginDocument("doc");
    serializer.AddAttribute("i", 7);
    serializer.AddAttribute("ll", 1LL << 40);
    serializer.AddAttribute("c", 'q');
    serializer.AddAttribute("s", "a<\"b\">");
    serializer.OnText("t&t");
    serializer.AddElement("num", 2.5, 2);
    serializer.AddElement("neg", -3);
    serializer.AddElement("esc", "<&>");
    serializer.AddCDataElement("raw", "<&>");
    serializer.AddElement("none", "");
    serializer.OnNewNode("open");
    serializer.OnEndNode("open");
    serializer.OnEndNode("doc");
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{
                  "<!--c-->",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>",
                  "<doc i=\"7\" ll=\"1099511627776\" c=\"q\" s=\"a&lt;&quot;b&quot;&gt;\">t&amp;t",
                  "  <num>2.50</num>",
                  "  <neg>-3</neg>",
                  "  <esc>&lt;&amp;&gt;</esc>",
                  "  <raw><![CDATA[<&>]]></raw>",
                  "  <none/>",
                  "  <open/>",
                  "</doc>",
              }));
}

// Once text has closed the start tag, AddAttribute throws with code -1 and the given message and
// location.
TEST(ryXmlSerializer, AttributeWithoutOpenTagThrows) {
    LineCollector lines;
    ryXmlSerializer serializer(&lines);
    serializer.OnNewNode("a");
    serializer.OnText("x");
    try {
        serializer.AddAttribute("late", "v");
        ADD_FAILURE() << "no exception";
    } catch (const ryException& e) {
        EXPECT_EQ(e.GetCode(), -1);
        EXPECT_STREQ(e.GetErrorText().GetText(),
                     "Cannot add XML attribute late - no OnNewNode() called");
        EXPECT_STREQ(e.GetWhere().GetText(), "XML Serializing Error");
    }
}
