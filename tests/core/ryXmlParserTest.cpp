/*
 * Tests ryXmlTextReader line splitting and ryXmlParser. For the parser, it covers the events
 * produced for each construct of the dialect, the error text and location for malformed input, the
 * nesting limit, and reuse of a parser across inputs. The fixture creates a temporary directory
 * per test for the trace file and removes both afterwards. Trace feeds text through a reader into
 * ryXmlTestParser, which writes one line per event, and then reads that file back. ParseError
 * returns the exception from a plain parse, or a code-0 exception when nothing was thrown.
 */
#include "ryXmlParser.h"

#include "ryException.h"
#include "ryXmlTestParser.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ryXmlParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ryXmlParserTest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDirectory = pattern;
        mTracePath = mDirectory + "/trace.txt";
    }
    void TearDown() override {
        unlink(mTracePath.c_str());
        rmdir(mDirectory.c_str());
    }

    // The trace of parsing text, one line per event.
    std::string Trace(const std::string& text, bool collapse) {
        ryString input;
        // Assigning with an explicit length keeps any embedded null bytes.
        input.Assign(text.data(), int32_t(text.size()));
        ryXmlTextReader reader(input);
        ryXmlTestParser parser(&reader, mTracePath.c_str());
        parser.Parse(collapse, "\n");
        // The trace is closed before the file is read back.
        parser.CloseTrace();
        ryString trace;
        EXPECT_TRUE(trace.ReadFile(mTracePath.c_str()));
        return trace.GetText();
    }

    std::string mDirectory;
    std::string mTracePath;
};

// The exception parsing text throws; code 0 when none.
ryException ParseError(const std::string& text) {
    ryString input;
    input.Assign(text.data(), int32_t(text.size()));
    ryXmlTextReader reader(input);
    ryXmlParser parser(&reader);
    try {
        parser.Parse(true, "\n");
    } catch (const ryException& e) {
        return e;
    }
    // Code 0 can never be confused with the parser's errors, which all carry code -1.
    return ryException(0, "nothing thrown", "");
}

std::string Repeat(const char* text, int n) {
    std::string result;
    for (int i = 0; i < n; ++i)
        result += text;
    return result;
}

} // namespace

// A line loses its line end and trailing blanks, including a carriage return. Leading blanks and
// embedded nulls stay, blank lines remain as empty lines, and a final line end adds no extra line.
TEST(ryXmlTextReader, LinesLoseTheirLineEndAndTrailingBlanksOnly) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a \t\r\n\nb", {"a", "", "b"}},
        {"  lead  \n\n", {"  lead", ""}},
        {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
    };
    for (const Case& c : cases) {
        ryString text;
        text.Assign(c.text.data(), int32_t(c.text.size()));
        ryXmlTextReader reader(text);
        std::vector<std::string> lines;
        ryString line;
        while (reader.ReadLine(line))
            lines.emplace_back(line.GetText(), size_t(line.GetLength()));
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

// Each trace line begins with a two-letter event code, and nested events are indented two spaces
// per depth. The cases show several dialect rules: single quotes stay part of the value, values
// may be unquoted, and a bare name takes the following word as its value. On a case-insensitive
// duplicate, the last value wins. Some character references are replaced while others stay
// literal. With collapse true, blank runs shrink to one space, while with false each tab still
// becomes a space.
TEST_F(ryXmlParserTest, EventsOfTheDialect) {
    struct Case {
        const char* text;
        bool collapse;
        const char* trace;
    } cases[] = {
        {"<a x=\"1\"/>", true, "NO <a x=\"1\"/>\n"},
        {"<a b='1'/>", true, "NO <a b=\"'1'\"/>\n"},
        {"<a b=1/>", true, "NO <a b=\"1\"/>\n"},
        {"<a p=\"v\" q = \"w\" r=x s y t=\"<a href='/'>\"/>", true,
         "NO <a p=\"v\" q=\"w\" r=\"x\" s=\"y\" t=\"<a href='/'>\"/>\n"},
        {"<a X=\"1\" x=\"2\"/>", true, "NO <a X=\"2\"/>\n"},
        {"< a></a >", true, "NN <a>\nEN </a>\n"},
        {"<a>x &lt; y</a>", true, "NN <a>\nTX   x < y\nEN </a>\n"},
        {"<a>&lt;b&gt;&quot;&apos;&amp;</a>", true, "NN <a>\nTX   <b>\"'&\nEN </a>\n"},
        {"<a>&#x41;&#65;&#x4a;&#321;|&#x4;|&#;|&#1234;|&amp&x;</a>", true,
         "NN <a>\nTX   AAJA|&#x4;|&#;|&#1234;|&amp&x;\nEN </a>\n"},
        {"<a>x&#0;y&#x00;z&#xzz;</a>", true, "NN <a>\nTX   xyz\nEN </a>\n"},
        {"<a v=\"&quot;&#x3C;\"/>", true, "NO <a v=\"\"<\"/>\n"},
        {"<a>\n  <b>t</b>\n  <c/>\n</a>", true,
         "NN <a>\nNN   <b>\nTX     t\nEN   </b>\nNO   <c/>\nEN </a>\n"},
        {"<a>x\n   y</a>", true, "NN <a>\nTX   x\n y\nEN </a>\n"},
        {"<a>x \t  y</a>", false, "NN <a>\nTX   x    y\nEN </a>\n"},
        {"<a>x \t  y</a>", true, "NN <a>\nTX   x y\nEN </a>\n"},
        {"<?xml version=\"1.0\"?>\n<@meta a>\n<a><!-- - -- -\nc --><![CDATA[<&>]]></a>", true,
         "DC <?xml version=\"1.0\"?>\nOT <@meta a>\nNN <a>\nCO   <!-- - -- -\nc -->\n"
         "TX   <&>\nEN </a>\n"},
        {"<a>x<!---->y<![CDATA[]]></a>", true,
         "NN <a>\nTX   x\nCO   <!---->\nTX   y\nTX   \nEN </a>\n"},
        {"<a>\n<b>", true, "NN <a>\nNN   <b>\n"},
        {"<a>\xE4\x01\xFF</a>", true, "NN <a>\nTX   \xE4\x01\xFF\nEN </a>\n"},
    };
    // Unclosed elements at the end of input, as in the "<a>\n<b>" case, produce no error and no
    // end events.
    for (const Case& c : cases)
        EXPECT_EQ(Trace(c.text, c.collapse), c.trace) << c.text;
}

TEST_F(ryXmlParserTest, CallbacksBeforeAnErrorStand) {
    // Events emitted before the error remain in the trace.
    EXPECT_THROW(Trace("<a><b/></c>", true), ryException);
    ryString trace;
    ASSERT_TRUE(trace.ReadFile(mTracePath.c_str()));
    EXPECT_STREQ(trace.GetText(), "NN <a>\nNO   <b/>\n");
}

TEST(ryXmlParser, MalformedInputFailsWithItsErrorText) {
    struct Case {
        std::string text;
        const char* error;
        long line;
    } cases[] = {
        {"<a x=\"1\"\n y=\"2\"/>", "unexpected end of line inside XML tag", 1},
        {"<a>\n<b\n</b></a>", "unexpected end of line inside XML tag", 2},
        {"<a>1 > 0</a>", "XML '>' not allowed here", 1},
        {"<a></b>", "XML Tagname mismatch: Opened 'a' Closed 'b'", 1},
        {"<a>\n<b>\n</a>", "XML Tagname mismatch: Opened 'b' Closed 'a'", 3},
        {"</a>", "XML Tagname mismatch: Opened none Closed 'a'", 1},
        {"<a/><b/>", "XML Already found a Document node", 1},
        {"", "No XML document node found", 0},
        {"<!-- only -->\n<?pi?>", "No XML document node found", 2},
        {"hello", "invalid character 'h' outside XML Element", 1},
        {"=", "invalid character '=' outside XML Element", 1},
        {"\"", "XML '\"' not allowed here", 1},
        {"\x80<a/>", "invalid character '\x80' outside XML Element", 1},
        {"&lt;a/>", "invalid character '<' outside XML Element", 1},
        {"<a>x<", "XML closing > missing", 1},
        {"<a><!x", "XML Invalid start of a tag, expected <!-- or <![CDATA[", 1},
        {"<a><!-x", "XML Invalid start of a tag, expected <!--", 1},
        {"<a><![CDAT[x]]>", "XML Invalid start of a tag, expected <![CDATA[", 1},
        {"<a></>", "XML Empty tag name", 1},
        {"<a></a/>", "XML found slash twice (like </name/>)", 1},
        {"<a!/>", "invalid character '!' in XML tag name", 1},
        {"<a&amp;/>", "invalid character '&' in XML tag name", 1},
        {"<a=/>", "XML '=' not allowed here", 1},
        {"<a\"/>", "XML '\"' not allowed here", 1},
        {"<a =1/>", "XML '=' not allowed here", 1},
        {"<a b<c/>", "XML '<' not allowed here", 1},
        {"<a b/>", "XML '>' not allowed here", 1},
        {"<a b=<c/>", "XML '<' not allowed here", 1},
        {"<a><?x<?></a>", "XML '<' not allowed here", 1},
        {"<a><@x<y></a>", "XML '<' not allowed here", 1},
        {Repeat("<a>", 257), "XML nesting deeper than 256 elements", 1},
    };
    for (const Case& c : cases) {
        ryException e = ParseError(c.text);
        EXPECT_EQ(e.GetCode(), -1) << c.text;
        EXPECT_STREQ(e.GetErrorText().GetText(), c.error) << c.text;
        // Only the prefix is compared, since the rest of the location holds the line text and the
        // column.
        std::string linePrefix = "XML Parsing Error in Line " + std::to_string(c.line) + " '";
        EXPECT_EQ(std::string(e.GetWhere().GetText()).rfind(linePrefix, 0), 0u)
            << c.text << " / " << e.GetWhere().GetText();
    }
}

// The location quotes the line without trailing blanks, and the column is 1-based. In the third
// case the column is 6 although '>' is the line's 13th character, so columns count characters
// after references are replaced.
TEST(ryXmlParser, WhereNamesLineTextAndColumn) {
    struct Case {
        const char* text;
        const char* where;
    } cases[] = {
        {"<a>\n  x > y  \n</a>", "XML Parsing Error in Line 2 '  x > y' at column 5"},
        {"<a x=\"1\"", "XML Parsing Error in Line 1 '<a x=\"1\"' at column 9"},
        {"<a>&amp;&lt;>", "XML Parsing Error in Line 1 '<a>&amp;&lt;>' at column 6"},
        {"<a><!-x", "XML Parsing Error in Line 1 '<a><!-x' at column 6"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ParseError(c.text).GetWhere().GetText(), c.where) << c.text;
}

TEST(ryXmlParser, NestingUpToTheLimitIsAccepted) {
    // Exactly kMaxDepth unclosed elements parse; one more fails with the nesting error.
    ryString input(Repeat("<a>", ryXmlParser::kMaxDepth).c_str());
    ryXmlTextReader reader(input);
    ryXmlParser parser(&reader);
    EXPECT_NO_THROW(parser.Parse(true, "\n"));
}

// A failed parse leaves nothing that breaks the next parse on reopened input.
TEST(ryXmlParser, EachParseStartsAfresh) {
    ryXmlTextReader reader;
    ryXmlParser parser(&reader);
    reader.Open("<a>\n<b x=");
    EXPECT_THROW(parser.Parse(true, "\n"), ryException);
    reader.Open("<c/>");
    EXPECT_NO_THROW(parser.Parse(true, "\n"));
}
