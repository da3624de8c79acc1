/*
 * Keeps one bitmap per name in a process-wide tree. A lookup by name returns the stored bitmap; a
 * miss builds it from XPM data or a file and stores it. Later calls with the same name get the
 * same pointer, whatever source they pass.
 */
#include "ryBitmapCache.h"

#include "ryWxText.h"

#include <cstring>
#include <wx/log.h>

ryBitmapCache* ryBitmapCache::sInstance = nullptr;

ryBitmapCacheItem::ryBitmapCacheItem(const ryString& name, std::unique_ptr<wxBitmap> bitmap)
    : mBitmap(std::move(bitmap)), mName(name) {}

bool ryBitmapCacheItem::operator==(const ryString& name) const {
    // Lengths are compared first, so memcmp never reads past the shorter name; for example,
    // "a.png" and "A.png" differ.
    return mName.GetLength() == name.GetLength() &&
           std::memcmp(mName.GetText(), name.GetText(), name.GetLength()) == 0;
}

ryBitmapCache* ryBitmapCache::GetInstance() {
    return ryGetSingleton(sInstance);
}

ryBitmapCache::~ryBitmapCache() {
    sInstance = nullptr;
}

wxBitmap* ryBitmapCache::GetBitmap(const ryString& name, const char* const* xpm) {
    if (wxBitmap* found = Find(name))
        return found;
    return Store(name, std::make_unique<wxBitmap>(xpm));
}

wxBitmap* ryBitmapCache::GetBitmap(const ryString& name, wxBitmapType type) {
    if (wxBitmap* found = Find(name))
        return found;
    auto bitmap = std::make_unique<wxBitmap>();
    {
        // A missing file must not raise the toolkit's error box.
        wxLogNull quiet;
        bitmap->LoadFile(ryToWx(name.GetText()), type);
    }
    return Store(name, std::move(bitmap));
}

wxBitmap* ryBitmapCache::Find(const ryString& name) const {
    Item* item = GetItem(name);
    return item ? item->GetMember()->GetBitmap() : nullptr;
}

wxBitmap* ryBitmapCache::Store(const ryString& name, std::unique_ptr<wxBitmap> bitmap) {
    auto item = std::make_unique<ryBitmapCacheItem>(name, std::move(bitmap));
    // The pointer is taken before release; the bitmap stays owned by the item, so it remains valid
    // while the item is in the tree.
    wxBitmap* stored = item->GetBitmap();
    AppendPtr(item.release(), true); // the tree owns the item from here
    return stored;
}
