#pragma once

#include "rySingleton.h"
#include "ryString.h"
#include "ryTree.h"

#include <memory>
#include <wx/bitmap.h>

// One named bitmap of the cache; it owns the bitmap. GUI thread only.
class ryBitmapCacheItem : public rySingleton, public wxObject {
public:
    ryBitmapCacheItem(const ryString& name, std::unique_ptr<wxBitmap> bitmap);

    wxBitmap* GetBitmap() const { return mBitmap.get(); }
    const ryString& GetName() const { return mName; }

    // Names compare byte-wise, case-sensitively.
    bool operator<(const ryBitmapCacheItem& other) const { return mName < other.mName; }
    bool operator<(const ryString& name) const { return mName < name; }
    bool operator==(const ryString& name) const;

private:
    std::unique_ptr<wxBitmap> mBitmap;
    ryString mName;
};

// The process-wide cache of named bitmaps. Bitmaps it hands out stay valid until the process
// ends and are never deleted by their users. GUI thread only.
class ryBitmapCache : public rySingleton, public ryTree<ryBitmapCacheItem, ryString> {
public:
    static ryBitmapCache* GetInstance();
    ~ryBitmapCache() override;

    // The bitmap stored under name; made from xpm on the first call for that name.
    wxBitmap* GetBitmap(const ryString& name, const char* const* xpm);
    // The bitmap stored under name; loaded from the file name on the first call. A file that
    // cannot be read leaves an invalid bitmap under that name.
    wxBitmap* GetBitmap(const ryString& name, wxBitmapType type);

private:
    template <class T>
    friend T* ryGetSingleton(T*& instance);

    ryBitmapCache() = default;
    wxBitmap* Find(const ryString& name) const;
    wxBitmap* Store(const ryString& name, std::unique_ptr<wxBitmap> bitmap);

    static ryBitmapCache* sInstance;
};
