#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

namespace {

// The toolkit's base library with a console application object: enough to queue and dispatch
// events without a display.
class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wxApp::SetInstance(new wxAppConsole()); // owned by the toolkit from here on
        int argc = 0;
        ASSERT_TRUE(wxEntryStart(argc, static_cast<wxChar**>(nullptr)));
    }
    void TearDown() override { wxEntryCleanup(); }
};

const auto* const sWxEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace
