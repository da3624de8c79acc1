#pragma once

#include "ryObject.h"
#include "rySortList.h"
#include "ryString.h"
#include "ryStringList.h"

#include <cstdint>
#include <ctime>

// One entry of a directory listing; it belongs to the thread that owns the listing.
class ryDirFile {
public:
    ryDirFile(const char* name, int64_t size, time_t modified)
        : mName(name), mSize(size), mModified(modified) {}

    const ryString& GetName() const { return mName; }
    const ryString& GetSortKey() const { return mName; }
    int64_t GetSize() const { return mSize; }
    time_t GetTime() const { return mModified; }

private:
    ryString mName;
    int64_t mSize;
    time_t mModified;
};

// A directory listing (files and subdirectories, each sorted by name) and the operations on
// directory trees. A listing belongs to one thread; the static operations may be called from
// any thread, but ChangeTo changes the working directory of the whole process.
class ryDirectory : public virtual ryObject {
public:
    // Lists path. A non-empty pattern (fnmatch) filters files and directories alike;
    // skipSpecial leaves out entries that are neither regular files nor directories.
    void Create(const char* path, const char* pattern = nullptr, bool filesWanted = true,
                bool skipSpecial = true);

    const ryString& GetPath() const { return mPath; }
    const rySortList<ryDirFile>& GetFiles() const { return mFiles; }
    const rySortList<ryDirFile>& GetDirectories() const { return mDirectories; }

    // Every path below passes through ryFile::SetName with expansion.
    static bool Exists(const char* path);
    static void Make(const char* path);
    // Deletes everything inside path; a symbolic link is removed, never followed.
    static void Clear(const char* path);
    static void MakeEmpty(const char* path);
    static void Remove(const char* path);
    static void Move(const char* source, const char* target);
    static bool ChangeTo(const char* path);
    // Bytes of all files in the tree; a directory that cannot be listed counts 0.
    static int64_t GetSize(const char* path);
    // Copies the tree below source into target, skipping subdirectories whose name is in
    // exclusions (may be null).
    static void Copy(const char* source, const char* target, bool clearFirst,
                     const ryStringList* exclusions);

private:
    // The tree operations work on expanded paths, so that the names found inside a tree are
    // taken as they stand and never expanded.
    void List(const ryString& path, const char* pattern, bool filesWanted, bool skipSpecial);
    void AddEntry(const char* name, const char* pattern, bool filesWanted, bool skipSpecial);
    static void ClearTree(const ryString& path);
    // Makes a missing directory; clears an existing one when asked.
    static void MakeTarget(const ryString& path, bool clear);
    static void RemoveTree(const ryString& path);
    static int64_t TreeSize(const ryString& path);
    static void CopyTree(const ryString& source, const ryString& target, bool clearFirst,
                         const ryStringList* exclusions);

    ryString mPath;
    rySortList<ryDirFile> mFiles;
    rySortList<ryDirFile> mDirectories;
};
