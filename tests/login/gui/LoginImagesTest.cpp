/*
 * Checks that the XPM pictures load at their sizes, with a mask, transparent corners and an opaque
 * point inside. Also checks that the window icon bundle holds square icons with a see-through
 * corner in the sizes 16 to 256.
 */
#include "LoginImages.h"

#include <gtest/gtest.h>
#include <vector>
#include <wx/bitmap.h>
#include <wx/iconbndl.h>
#include <wx/image.h>

namespace {

TEST(LoginImagesTest, PicturesLoadWithTransparentCorners) {
    const struct {
        const char* name;
        const char* const* xpm;
        int width;
        int height;
    } cases[] = {{"logo", LoginImages::Logo(), 400, 100},
                 {"tray", LoginImages::TrayIcon(), 16, 16}};
    for (const auto& c : cases) {
        wxBitmap bitmap(c.xpm);
        ASSERT_TRUE(bitmap.IsOk()) << c.name;
        EXPECT_EQ(bitmap.GetWidth(), c.width) << c.name;
        EXPECT_EQ(bitmap.GetHeight(), c.height) << c.name;
        EXPECT_NE(bitmap.GetMask(), nullptr) << c.name;
        wxImage image = bitmap.ConvertToImage();
        EXPECT_TRUE(image.IsTransparent(0, 0)) << c.name;
        EXPECT_TRUE(image.IsTransparent(c.width - 1, c.height - 1)) << c.name;
        // Both coordinates use half the height. For the 400 by 100 logo that is (50, 50), a point
        // in the left part of the picture.
        EXPECT_FALSE(image.IsTransparent(c.height / 2, c.height / 2)) << c.name;
    }
}

// The window's icon comes in every size the package installs, each square with see-through
// corners.
TEST(LoginImagesTest, WindowIconsComeInEverySize) {
    wxIconBundle icons = LoginImages::WindowIcons();
    std::vector<int> sizes;
    // Icons are visited in bundle order, and the sizes are compared in that order at the end.
    for (size_t i = 0; i < icons.GetIconCount(); ++i) {
        wxIcon icon = icons.GetIconByIndex(i);
        ASSERT_TRUE(icon.IsOk());
        EXPECT_EQ(icon.GetWidth(), icon.GetHeight());
        sizes.push_back(icon.GetWidth());
        wxImage image = icon.ConvertToImage();
        EXPECT_TRUE(image.IsTransparent(0, 0)) << icon.GetWidth();
        EXPECT_FALSE(image.IsTransparent(icon.GetWidth() / 2, icon.GetHeight() / 2));
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

} // namespace
