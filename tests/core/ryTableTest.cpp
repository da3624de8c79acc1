/*
 * Checks ryTable, a grid of string cells under uniquely named columns, together with its XML form
 * through ryXmlHelper and its INI form through ryIni. Describe flattens a table into one string so
 * whole tables compare in a single assertion. LoadError turns a thrown ryException into a value.
 * FillServers builds a known table so the tests can see whether a failed load touched it. The INI
 * fixture gives each test a fresh temporary directory and removes the file and the directory
 * afterwards.
 */
#include "ryTable.h"

#include "StderrCapture.h"
#include "ryException.h"
#include "ryIni.h"
#include "ryXmlHelper.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Columns and non-empty cells, row by row: "name|name/row0:name=value,.../row1:...".
std::string Describe(const ryTable& table) {
    std::string text;
    for (int32_t column = 0; column < table.GetColumnCount(); ++column)
        text += std::string(column ? "|" : "") + table.GetColumnName(column).GetText();
    for (int32_t row = 0; row < table.GetRowCount(); ++row) {
        text += "/" + std::to_string(row) + ":";
        // Only non-empty cells are listed, each followed by a comma, so a row with no content
        // shows as just "/n:".
        for (int32_t column = 0; column < table.GetColumnCount(); ++column)
            if (!table.GetCell(column, row).IsEmpty())
                text += std::string(table.GetColumnName(column).GetText()) + "=" +
                        table.GetCell(column, row).GetText() + ",";
    }
    return text;
}

// When loading succeeds, the returned code 0 and "nothing thrown" make the caller's check for code
// -1 fail visibly.
ryException LoadError(ryTable& table, const std::string& xml) {
    ryString text;
    // The explicit length lets text with embedded zero bytes reach the parser intact.
    text.Assign(xml.data(), int32_t(xml.size()));
    try {
        ryXmlHelper::LoadTableFromXml(table, text);
    } catch (const ryException& e) {
        return e;
    }
    return ryException(0, "nothing thrown", "");
}

// Leaves masterport empty, so Describe shows a single cell.
void FillServers(ryTable& table) {
    table.AddColumn("masterserver");
    table.AddColumn("masterport");
    int32_t row = table.AddRow();
    table.SetCell(0, row, "192.168.0.10");
}

class ryTableIniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array. Failing
        // here stops the test before any path is used.
        char pattern[] = "/tmp/ryTableIniTest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDirectory = pattern;
        mPath = mDirectory + "/table.ini";
    }
    void TearDown() override {
        // The file comes first because rmdir removes only an empty directory.
        unlink(mPath.c_str());
        rmdir(mDirectory.c_str());
    }
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // ryIni reads the file.
    void WriteIni(const char* text) { std::ofstream(mPath) << text; }
    std::string ReadIni() {
        ryString text;
        EXPECT_TRUE(text.ReadFile(mPath.c_str()));
        return text.GetText();
    }

    std::string mDirectory;
    std::string mPath;
};

} // namespace

// Names compare with case, so "A" is a new column. A duplicate returns -1 and is not added. An
// empty name is allowed. An index outside the columns returns an empty name.
TEST(ryTable, ColumnsAreUniqueByExactName) {
    ryTable table;
    EXPECT_EQ(table.GetIndexByName("a"), -1);
    EXPECT_EQ(table.AddColumn("a"), 0);
    EXPECT_EQ(table.AddColumn("A"), 1);
    EXPECT_EQ(table.AddColumn("a"), -1);
    EXPECT_EQ(table.AddColumn(""), 2);
    EXPECT_EQ(table.GetColumnCount(), 3);
    EXPECT_EQ(table.GetIndexByName("A"), 1);
    EXPECT_EQ(table.GetIndexByName("b"), -1);
    EXPECT_TRUE(table.GetColumnName(3).IsEmpty());
    EXPECT_TRUE(table.GetColumnName(-1).IsEmpty());
}

// A second SetCell overwrites the first. The numeric overloads store text such as "42" and
// "2.500000". Writes outside the grid do nothing. Clear drops the columns as well as the rows.
TEST(ryTable, CellsOutsideTheTableAreIgnored) {
    ryTable table;
    table.AddColumn("a");
    table.AddColumn("b");
    EXPECT_EQ(table.AddRow(), 0);
    EXPECT_EQ(table.AddRow(), 1);
    table.SetCell(0, 0, "x");
    table.SetCell(0, 0, "y");
    table.SetCell(1, 0, 42);
    table.SetCell(0, 1, 2.5);
    for (auto [column, row] : {std::pair{2, 0}, {-1, 0}, {0, 2}, {0, -1}})
        table.SetCell(column, row, "out");
    EXPECT_EQ(Describe(table), "a|b/0:a=y,b=42,/1:a=2.500000,");
    EXPECT_TRUE(table.GetCell(1, 1).IsEmpty());
    EXPECT_TRUE(table.GetCell(5, 0).IsEmpty());

    table.Clear();
    EXPECT_EQ(table.GetRowCount(), 0);
    EXPECT_EQ(table.GetColumnCount(), 0);
    EXPECT_TRUE(table.GetCell(0, 0).IsEmpty());
}

// The search starts at row first, and a negative first acts as 0. Only cells that were set can
// match: row 1, set to "", matches "", but the untouched row 2 does not match null. An unknown
// column gives -1.
TEST(ryTable, FindRowMatchesSetCellsExactly) {
    ryTable table;
    table.AddColumn("k");
    for (int i = 0; i < 4; ++i)
        table.AddRow();
    table.SetCell(0, 0, "x");
    table.SetCell(0, 1, "");
    table.SetCell(0, 3, "x");
    struct Case {
        int32_t column;
        const char* value;
        int32_t first;
        int32_t row;
    } cases[] = {
        {0, "x", 0, 0},      {0, "x", 1, 3},  {0, "x", -5, 0}, {0, "X", 0, -1},  {0, "", 0, 1},
        {0, nullptr, 2, -1}, {0, "x", 4, -1}, {1, "x", 0, -1}, {-1, "x", 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.FindRow(c.column, c.value, c.first), c.row)
            << c.column << " " << (c.value ? c.value : "null") << " " << c.first;
}

// A table with no columns writes an empty, self-closing head, and an empty row is self-closing
// too.
TEST(ryXmlHelper, SaveTableToXmlWritesTheIndentedForm) {
    ryTable table;
    FillServers(table);
    ryString xml;
    ryXmlHelper::SaveTableToXml(table, xml);
    EXPECT_STREQ(xml.GetText(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                                "<ryTable>\n"
                                "  <head>\n"
                                "    <col>masterserver</col>\n"
                                "    <col>masterport</col>\n"
                                "  </head>\n"
                                "  <row>\n"
                                "    <val col=\"masterserver\">192.168.0.10</val>\n"
                                "  </row>\n"
                                "</ryTable>\n");

    ryTable bare;
    bare.AddRow();
    ryXmlHelper::SaveTableToXml(bare, xml);
    EXPECT_STREQ(xml.GetText(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                                "<ryTable>\n"
                                "  <head/>\n"
                                "  <row/>\n"
                                "</ryTable>\n");
}

// Quotes, angle brackets, ampersands, newlines and high bytes in both names and cells must survive
// the round trip. The final empty row must also survive, which is why there are nine rows.
TEST(ryXmlHelper, SavedTableLoadsBackUnchanged) {
    ryTable table;
    const char* columns[] = {"name", "odd \"col\" <&>", "empty", ""};
    for (const char* column : columns)
        table.AddColumn(column);
    const char* cells[] = {"plain",        "<b>&amp;</b>", "it's \"quoted\"",        "two\nlines",
                           "\xE4\xF6\xFC", "&#x41;x",      "&#x<val col=\"name\">;", "a b"};
    for (int32_t i = 0; i < int32_t(sizeof cells / sizeof cells[0]); ++i) {
        int32_t row = table.AddRow();
        // Cells alternate between columns 0 and 1, and column 3 gets "last" in every row.
        table.SetCell(i % 2, row, cells[i]);
        table.SetCell(3, row, "last");
    }
    table.AddRow();

    ryString xml;
    ryXmlHelper::SaveTableToXml(table, xml);
    ryTable loaded;
    ryXmlHelper::LoadTableFromXml(loaded, xml);
    // A hexadecimal reference written by the caller is kept and decoded on reading.
    table.SetCell(1, 5, "Ax");
    EXPECT_EQ(Describe(loaded), Describe(table));
    EXPECT_EQ(loaded.GetRowCount(), 9);
}

// The root name matches without case, unknown elements are skipped, and a repeated col is ignored.
// A val naming an unknown column is dropped. Runs of whitespace collapse to one space, and
// whitespace alone becomes an empty cell. A head that comes after the rows adds no column.
TEST(ryXmlHelper, LoadTableFromXmlReadsOnlyTheTableElements) {
    ryTable table;
    ryXmlHelper::LoadTableFromXml(
        table, "<RYTABLE><x/><head><col>a</col><skip>s</skip><col>b</col><col>a</col></head>\n"
               "<row><val col=\"b\">1</val><val col=\"zz\">lost</val><other col=\"a\">o</other>"
               "<val col=\"a\">  two \t words  </val></row>\n"
               "<row><val col=\"a\">   </val></row><head><col>late</col></head></RYTABLE>");
    EXPECT_EQ(Describe(table), "a|b/0:a= two words ,b=1,/1:");
}

// A wrong root leaves the table as FillServers built it. A ryTable root without a head, or with a
// head spelled "Head", empties the table and then throws.
TEST(ryXmlHelper, LoadTableFromXmlRefusesWhatIsNoTable) {
    struct Case {
        const char* xml;
        const char* error;
        int32_t rowsLeft;
    } cases[] = {
        {"<table><head/></table>", "XML does not contain a ryTable", 1},
        {"<ryTable/>", "XML does not contain a ryTable (no <head> node found)", 0},
        {"<ryTable><row/><Head/></ryTable>",
         "XML does not contain a ryTable (no <head> node found)", 0},
    };
    for (const Case& c : cases) {
        ryTable table;
        FillServers(table);
        ryException e = LoadError(table, c.xml);
        EXPECT_EQ(e.GetCode(), -1) << c.xml;
        EXPECT_STREQ(e.GetErrorText().GetText(), c.error) << c.xml;
        EXPECT_STREQ(e.GetWhere().GetText(), "ryXmlHelper::LoadTableFromXml") << c.xml;
        EXPECT_EQ(table.GetRowCount(), c.rowsLeft) << c.xml;
        // This holds because FillServers makes two columns and one row, so an untouched table has
        // twice as many columns as rows.
        EXPECT_EQ(table.GetColumnCount(), 2 * c.rowsLeft) << c.xml;
    }
}

// Each parse error carries code -1 and leaves the earlier table exactly as it was. Nesting beyond
// 256 elements is refused. A leading zero byte shows as nothing between the quotes of the message.
TEST(ryXmlHelper, MalformedTableXmlFailsAndLeavesTheTableAlone) {
    std::string deep = "<ryTable>";
    for (int i = 0; i < 300; ++i)
        deep += "<row>";
    struct Case {
        std::string xml;
        const char* error;
    } cases[] = {
        {"<ryTable><head><col>a</col></head><row><val col=\"a\">1</row></ryTable>",
         "XML Tagname mismatch: Opened 'val' Closed 'row'"},
        {"<ryTable><head></head>\n<row><val col=\"a\n\">1</val></row></ryTable>",
         "unexpected end of line inside XML tag"},
        {"<ryTable><head><col>a &bogus; &#x4; > </col></head></ryTable>",
         "XML '>' not allowed here"},
        {"<ryTable>&#x3C;head/&gt;</ryTable><ryTable/>", "XML Already found a Document node"},
        {deep, "XML nesting deeper than 256 elements"},
        {std::string("\x00<ryTable/>", 11), "invalid character '' outside XML Element"},
        {"\x01\xFF<ryTable/>", "invalid character '\x01' outside XML Element"},
        {"", "No XML document node found"},
    };
    for (const Case& c : cases) {
        ryTable table;
        FillServers(table);
        ryException e = LoadError(table, c.xml);
        EXPECT_EQ(e.GetCode(), -1) << c.xml;
        EXPECT_STREQ(e.GetErrorText().GetText(), c.error) << c.xml;
        EXPECT_EQ(Describe(table), "masterserver|masterport/0:masterserver=192.168.0.10,") << c.xml;
    }
}

// Elements left open at the end of the input still load. Decimal and hexadecimal references such
// as &#x41; and &#66; are decoded, while &bogus; and &#x4; stay as literal text.
TEST(ryXmlHelper, UnclosedElementsAndOddEntitiesStillLoad) {
    ryTable table;
    ryXmlHelper::LoadTableFromXml(
        table, "<ryTable><head><col>a&#x41;&#66;&bogus;&#x4;</col></head><row><val col=\"aAB"
               "&amp;bogus;&amp;#x4;\">\x01\xFF</val>");
    EXPECT_EQ(Describe(table), "aAB&bogus;&#x4;/0:aAB&bogus;&#x4;=\x01\xFF,");
}

// Saving removes the existing section and appends a fresh one at the end of the file. In cells, a
// newline is written as "|", "|" as "^|" and "^" as "^^". A cell that was never set is written
// with an empty value; after reloading it counts as set, which is why FindRow finds row 1 for "".
// Saving again keeps the file at two sections.
TEST_F(ryTableIniTest, SaveToIniReplacesTheSectionAndLoadsBack) {
    WriteIni("; top\n[tbl]\nstale = x\n[other]\nkey = 1");
    ryIni ini(mPath.c_str(), nullptr, false);
    ryTable table;
    table.AddColumn("host");
    table.AddColumn("note");
    table.SetCell(0, table.AddRow(), "h1");
    table.SetCell(1, 0, "two\nlines|^");
    table.SetCell(1, table.AddRow(), "x");

    table.SaveToIni(ini, "tbl");
    EXPECT_EQ(ReadIni(), "; top\n[other]\nkey = 1\n[tbl]\nRows = 2\nCols = 2\nCol0 = host\n"
                         "Col1 = note\nRow0.0 = h1\nRow0.1 = two|lines^|^^\nRow1.0 = \n"
                         "Row1.1 = x\n");
    ryTable loaded;
    loaded.LoadFromIni(ini, "tbl");
    EXPECT_EQ(Describe(loaded), Describe(table));
    EXPECT_EQ(loaded.FindRow(0, "", 0), 1);

    table.SetCell(0, 1, "h2");
    table.SaveToIni(ini, "tbl");
    ryStringList sections;
    ini.GetSectionNames(sections);
    EXPECT_EQ(sections.GetCount(), 2);
    ryIni reread(mPath.c_str(), nullptr, false);
    loaded.LoadFromIni(reread, "tbl");
    EXPECT_EQ(Describe(loaded), Describe(table));
}

// Each case starts from a table with an "old" column, and LoadFromIni replaces it every time. A
// missing column name becomes "Col" and a missing cell "Val". A negative row count loads no rows.
// A missing section gives an empty table. Two billion rows are refused with a message on stderr
// and leave the table empty.
TEST_F(ryTableIniTest, LoadFromIniFillsMissingKeysAndRefusesAbsurdCounts) {
    struct Case {
        const char* ini;
        const char* table;
        bool refused;
    } cases[] = {
        {"[t]\nRows = 1\nCols = 2\nCol0 = a\nRow0.0 = v\n", "a|Col/0:a=v,Col=Val,", false},
        {"[t]\nRows = -3\nCols = 1\nCol0 = a\n", "a", false},
        {"[t]\nRows = 2000000000\nCols = 5\n", "", true},
        {"[u]\nRows = 1\n", "", false},
    };
    for (const Case& c : cases) {
        WriteIni(c.ini);
        ryIni ini(mPath.c_str(), nullptr, false);
        ryTable table;
        table.AddColumn("old");
        StderrCapture capture;
        table.LoadFromIni(ini, "t");
        std::string log = capture.Finish();
        EXPECT_EQ(Describe(table), c.table) << c.ini;
        EXPECT_EQ(log.find("ryTable::LoadFromIni(t) 2000000000 rows and 5 columns refused") !=
                      std::string::npos,
                  c.refused)
            << log;
    }
}
