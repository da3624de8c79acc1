// Every panel fits its window, with a window manager's frame as without: no button is cut.
#include "LoginDlgFixture.h"
#include "LoginTexts.h"

#include <wx/button.h>

namespace {

class LoginDlgLayout : public LoginDlgFixture {
protected:
    // Lets the window manager frame and size the window, then checks the panel.
    void ExpectFits(const char* panel) {
        ASSERT_TRUE(WaitForPanel(panel));
        Pump(300);
        EXPECT_EQ(ButtonsOutsideTheWindow(), "") << panel;
    }
};

TEST_F(LoginDlgLayout, EveryPanelFitsItsWindow) {
    {
        SCOPED_TRACE("remote mode");
        WriteConfig("[Logon]\nVpn = 0\n[Remote]\nServer = 127.0.0.1\nPort = 9\n");
        Open(true);
        ExpectFits("remotepanel");
        ryMessage connected(ryString("connected"));
        connected.SetField("masterserver", "127.0.0.1");
        connected.SetField("masterport", "4711");
        Send(connected);
        ExpectFits("localpanel");
        CloseDialog();
    }
    {
        SCOPED_TRACE("local mode, searching and failing");
        WriteConfig("[Logon]\nVpn = 0\nDiscoverAddress = 127.255.255.255\nDiscoverPort = 9\n");
        Open(false);
        ExpectFits("messagepanel");
        ryMessage failed(ryString("discover_error"));
        failed.SetField("text", "98 (Address already in use) at rySockUDP::Open bind()");
        Send(failed);
        ExpectFits("messagepanel");
        Click(wxID_CANCEL);
        ExpectFits("localpanel");
        Send(ryMessage(ryString("adminstarted")));
        Dialog().BringToFront();
        ExpectFits("messagepanel");
    }
}

} // namespace
