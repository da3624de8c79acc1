/*
 * Tests ryGuiLogger's line format and its window. FormatLine writes "DD.MM.YY HH:MM:SS.mmm", two
 * spaces, the text and a newline from a struct tm and a millisecond count. Writes are filtered by
 * the mask the fixture sets. Lines written from worker threads stay queued until the GUI thread
 * processes pending events, while lines from the GUI thread show at once. The Clear button empties
 * the control, and closing the window is refused.
 */
#include "ryGuiLogger.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include <wx/app.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>

namespace {

TEST(ryGuiLoggerTest, LineFormat) {
    struct Case {
        int year, month, day, hour, minute, second, millisecond;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {2011, 2, 1, 9, 5, 3, 7, "abc", "01.02.11 09:05:03.007  abc\n"},
        {2099, 12, 31, 23, 59, 59, 999, "", "31.12.99 23:59:59.999  \n"},
        {2000, 1, 9, 0, 0, 0, 0, "x y", "09.01.00 00:00:00.000  x y\n"},
    };
    for (const Case& c : cases) {
        struct tm time = {};
        // struct tm counts years from 1900 and months from 0: 2011-02 becomes tm_year 111 and
        // tm_mon 1, printed as "11" and "02".
        time.tm_year = c.year - 1900;
        time.tm_mon = c.month - 1;
        time.tm_mday = c.day;
        time.tm_hour = c.hour;
        time.tm_min = c.minute;
        time.tm_sec = c.second;
        ryString line;
        ryGuiLogger::FormatLine(line, time, c.millisecond, c.text);
        EXPECT_STREQ(line.GetText(), c.line);
    }
}

class ryGuiLoggerWindowTest : public testing::Test {
protected:
    // With mask 1, level 1 and level 0 lines appear, and levels 2 and 0x8000 are dropped.
    ryGuiLoggerWindowTest() : mLogger(nullptr, "Log") { mLogger.SetMask(1); }

    // Splits the control's text at newlines into UTF-8 strings; the trailing newline of the last
    // line adds no empty entry.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        wxStringTokenizer tokens(mLogger.GetTextCtrl()->GetValue(), "\n");
        while (tokens.HasMoreTokens())
            lines.push_back(tokens.GetNextToken().utf8_string());
        return lines;
    }

    ryGuiLogger mLogger;
};

TEST_F(ryGuiLoggerWindowTest, WorkerLinesArriveInOrderWhileTheGuiThreadIsBusy) {
    const int kLines = 200;
    auto worker = [this](char name) {
        for (int i = 0; i < kLines; ++i) {
            ryString text;
            text.Format("%c %d", name, i);
            // A filtered write between the kept ones must leave the order of kept lines untouched.
            mLogger.Write(0x8000, "skipped");
            mLogger.Write(1, text.GetText());
        }
    };
    // The GUI thread does nothing but wait for both workers: they must finish without it.
    std::thread a(worker, 'a');
    std::thread b(worker, 'b');
    a.join();
    b.join();
    // Nothing from the workers reaches the control until the GUI thread handles its pending
    // events.
    EXPECT_TRUE(mLogger.GetTextCtrl()->IsEmpty());

    // Delivers the queued worker lines to the text control.
    wxTheApp->ProcessPendingEvents();
    const std::regex format(R"(\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d\d  ([ab]) (\d+))");
    int next[2] = {0, 0};
    std::vector<std::string> lines = Lines();
    // Two workers times 200 lines gives 400; none of the 0x8000 writes may appear.
    ASSERT_EQ(lines.size(), 2u * kLines);
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, format)) << line;
        // Lines from a and b may interleave, but each worker's numbers must rise by exactly one,
        // so each thread's own order is kept.
        int& expected = next[match[1] == "a" ? 0 : 1];
        EXPECT_EQ(std::stoi(match[2]), expected) << line;
        expected = std::stoi(match[2]) + 1;
    }
}

TEST_F(ryGuiLoggerWindowTest, GuiThreadLinesShowAtOnceAndClearStartsAfresh) {
    // The text is Latin-1 bytes; it must show as the UTF-8 text compared below, without any event
    // processing.
    mLogger.Write(0, "Gr\xfc\xdf Gott");
    mLogger.Write(2, "filtered");
    EXPECT_TRUE(mLogger.GetTextCtrl()->GetValue().EndsWith(wxString::FromUTF8("  Grüß Gott\n")))
        << mLogger.GetTextCtrl()->GetValue();

    // A button event sent to the Clear button runs the same handler a click would.
    wxCommandEvent click(wxEVT_BUTTON, wxID_CLEAR);
    wxWindow* clear = mLogger.FindWindow(wxID_CLEAR);
    ASSERT_NE(clear, nullptr);
    click.SetEventObject(clear);
    clear->ProcessWindowEvent(click);
    EXPECT_TRUE(mLogger.GetTextCtrl()->IsEmpty());

    mLogger.Write(1, "next");
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The stamp "01.02.11 09:05:03.007" is 8 + 1 + 12 = 21 characters long, so index 21 starts at
    // the two spaces before the text.
    EXPECT_EQ(lines[0].substr(21), "  next");
}

TEST_F(ryGuiLoggerWindowTest, CloseBoxKeepsTheWindow) {
    // Close is vetoed: it returns false, and the window is not scheduled for deletion.
    EXPECT_FALSE(mLogger.Close());
    EXPECT_FALSE(mLogger.IsBeingDeleted());
}

} // namespace
