#include "LoginImages.h"

#include <gtest/gtest.h>
#include <wx/bitmap.h>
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
        EXPECT_FALSE(image.IsTransparent(c.height / 2, c.height / 2)) << c.name;
    }
}

} // namespace
