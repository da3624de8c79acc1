/*
 * Checks that ryBitmapCache is one shared instance that keys bitmaps by their exact name and
 * returns the first bitmap made for a name, whatever source a later call gives. Bitmaps come from
 * inline XPM data or from files. A file, once read, is served from the cache after it is deleted,
 * and a missing file yields a cached, non-null but invalid bitmap.
 */
#include "ryBitmapCache.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// XPM headers give width, height, colour count and characters per pixel, so the first image is 2
// by 2 and the second 3 by 1.
const char* const kTwoByTwo[] = {"2 2 1 1", ". c #FF0000", "..", ".."};
const char* const kThreeByOne[] = {"3 1 1 1", ". c #0000FF", "..."};

TEST(ryBitmapCacheTest, OneInstanceAndOneBitmapPerName) {
    ryBitmapCache* cache = ryBitmapCache::GetInstance();
    EXPECT_EQ(ryBitmapCache::GetInstance(), cache);

    wxBitmap* logo = cache->GetBitmap("logo", kTwoByTwo);
    ASSERT_TRUE(logo && logo->IsOk());
    // The second source is ignored for a known name, so the width stays 2.
    EXPECT_EQ(cache->GetBitmap("logo", kThreeByOne), logo);
    EXPECT_EQ(logo->GetWidth(), 2);

    // Names differ only by case here, and they still get separate bitmaps.
    wxBitmap* other = cache->GetBitmap("Logo", kThreeByOne);
    EXPECT_NE(other, logo);
    EXPECT_EQ(other->GetWidth(), 3);
}

TEST(ryBitmapCacheTest, FilesLoadOnceAndAMissingFileStaysInvalid) {
    char dir[] = "/tmp/bitmapcacheXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/dot.bmp";
    ASSERT_TRUE(wxBitmap(kTwoByTwo).SaveFile(path, wxBITMAP_TYPE_BMP));

    ryBitmapCache* cache = ryBitmapCache::GetInstance();
    wxBitmap* loaded = cache->GetBitmap(path.c_str(), wxBITMAP_TYPE_BMP);
    ASSERT_TRUE(loaded && loaded->IsOk());
    // Removing the file and its directory shows that the next lookup never reads the disk again.
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_EQ(cache->GetBitmap(path.c_str(), wxBITMAP_TYPE_BMP), loaded);

    std::string missing = std::string(dir) + "/missing.bmp";
    wxBitmap* invalid = cache->GetBitmap(missing.c_str(), wxBITMAP_TYPE_BMP);
    ASSERT_NE(invalid, nullptr);
    EXPECT_FALSE(invalid->IsOk());
    // Even valid XPM data under the missing file's name returns the cached invalid bitmap.
    EXPECT_EQ(cache->GetBitmap(missing.c_str(), kTwoByTwo), invalid);
}

} // namespace
