/*
 * Lists directories and works on directory trees through POSIX calls. Each public entry point
 * expands its path once through ryFile and then hands it to a private helper. The helpers build
 * child paths with Child and recurse without expanding again. List fills the two sorted lists from
 * readdir and passes every name to AddEntry, which stats the entry and applies the filters.
 * ClearTree, RemoveTree, TreeSize and CopyTree each take a fresh listing per level. Failures are
 * thrown as ryException, except where TreeSize and AddEntry drop them.
 */
#include "ryDirectory.h"

#include "ryException.h"
#include "ryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A ryFile is used only to expand the path. The expanded name is returned and the file object
// discarded.
ryString Expanded(const char* path) {
    ryFile file;
    file.SetName(path, true);
    return file.GetName();
}

ryString Child(const ryString& directory, const ryString& name) {
    ryString path;
    path.Format("%s/%s", directory.GetText(), name.GetText());
    return path;
}

// errno is saved first, because formatting the location text may overwrite it.
[[noreturn]] void ThrowErrnoFor(const char* format, const char* first, const char* second = "") {
    int error = errno;
    ryString where;
    where.Format(format, first, second);
    ThrowError(error, where.GetText());
}

// Closes the stream on every exit from List, including when AddEntry throws.
class DirCloser {
public:
    explicit DirCloser(DIR* dir) : mDir(dir) {}
    DirCloser(const DirCloser&) = delete;
    DirCloser& operator=(const DirCloser&) = delete;
    ~DirCloser() { closedir(mDir); }

private:
    DIR* mDir;
};

// Any opendir failure, lack of permission included, counts as not a directory.
bool IsDirectory(const ryString& path) {
    DIR* dir = opendir(path.GetText());
    if (!dir)
        return false;
    closedir(dir);
    return true;
}

void MakeDirectory(const ryString& path) {
    if (mkdir(path.GetText(), 0777) != 0)
        ThrowErrnoFor("ryDirectory::Make(%s)", path.GetText());
}

} // namespace

void ryDirectory::Create(const char* path, const char* pattern, bool filesWanted,
                         bool skipSpecial) {
    List(Expanded(path), pattern, filesWanted, skipSpecial);
}

void ryDirectory::List(const ryString& path, const char* pattern, bool filesWanted,
                       bool skipSpecial) {
    // Earlier results are dropped, so one listing object can be reused.
    mFiles.Clear();
    mDirectories.Clear();
    mPath = path;
    DIR* dir = opendir(mPath.GetText());
    if (!dir) {
        int error = errno;
        ryString where("ryDirectory::Create() opendir (");
        where.Append(mPath);
        where.AppendChar(')');
        ThrowError(error, where.GetText());
    }
    DirCloser closer(dir);
    for (;;) {
        // readdir returns null both at the end and on failure. errno is reset before each call to
        // tell the two apart, which also discards any errno left by AddEntry.
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry)
            break;
        AddEntry(entry->d_name, pattern, filesWanted, skipSpecial);
    }
    if (errno != 0)
        ThrowErrno("ryDirectory::Create() opendir");
}

void ryDirectory::AddEntry(const char* name, const char* pattern, bool filesWanted,
                           bool skipSpecial) {
    ryString full;
    full.Format("%s/%s", mPath.GetText(), name);
    struct stat info;
    // stat follows links, so a link to a directory lands in mDirectories. Entries that may not be
    // examined are silently left out.
    if (stat(full.GetText(), &info) != 0) {
        if (errno == EACCES)
            return;
        if (errno != ENOENT && errno != ELOOP)
            ThrowErrno("ryDirectory::Create() stat");
        // A link that leads nowhere is listed as itself (a special entry); an entry that
        // vanished since readdir is left out.
        if (lstat(full.GetText(), &info) != 0)
            return;
    }
    bool isDirectory = S_ISDIR(info.st_mode);
    if (skipSpecial && !isDirectory && !S_ISREG(info.st_mode))
        return;
    // Dropping the dot entries keeps the tree operations from recursing into the same directory or
    // its parent.
    if (isDirectory && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0))
        return;
    if (pattern && *pattern && fnmatch(pattern, name, 0) != 0)
        return;
    // Directories pass regardless of filesWanted. Files are dropped only after every other filter.
    if (!isDirectory && !filesWanted)
        return;
    rySortList<ryDirFile>& list = isDirectory ? mDirectories : mFiles;
    list.AppendPtr(new ryDirFile(name, static_cast<int64_t>(info.st_size), info.st_mtime), true);
}

bool ryDirectory::Exists(const char* path) {
    return IsDirectory(Expanded(path));
}

void ryDirectory::Make(const char* path) {
    MakeDirectory(Expanded(path));
}

void ryDirectory::Clear(const char* path) {
    ClearTree(Expanded(path));
}

void ryDirectory::MakeEmpty(const char* path) {
    MakeTarget(Expanded(path), true);
}

void ryDirectory::Remove(const char* path) {
    RemoveTree(Expanded(path));
}

void ryDirectory::Move(const char* source, const char* target) {
    ryString from = Expanded(source);
    ryString to = Expanded(target);
    if (rename(from.GetText(), to.GetText()) != 0)
        ThrowErrnoFor("ryDirectory::Move(%s to %s)", from.GetText(), to.GetText());
}

bool ryDirectory::ChangeTo(const char* path) {
    return chdir(Expanded(path).GetText()) == 0;
}

int64_t ryDirectory::GetSize(const char* path) {
    return TreeSize(Expanded(path));
}

void ryDirectory::Copy(const char* source, const char* target, bool clearFirst,
                       const ryStringList* exclusions) {
    CopyTree(Expanded(source), Expanded(target), clearFirst, exclusions);
}

void ryDirectory::ClearTree(const ryString& path) {
    ryDirectory listing;
    listing.List(path, nullptr, true, false);
    // This listing keeps special entries, so devices, sockets and dangling links reach the file
    // loop and are deleted. The lstat tells a linked directory from a real one.
    for (const ryDirFile* directory : listing.mDirectories) {
        ryString child = Child(path, directory->GetName());
        struct stat info;
        // A link to a directory goes, not what it leads to.
        if (lstat(child.GetText(), &info) == 0 && S_ISLNK(info.st_mode))
            ryFile(child.GetText()).Delete(true);
        else
            RemoveTree(child);
    }
    for (const ryDirFile* file : listing.mFiles)
        ryFile(Child(path, file->GetName()).GetText()).Delete(true);
}

void ryDirectory::MakeTarget(const ryString& path, bool clear) {
    if (!IsDirectory(path))
        MakeDirectory(path);
    else if (clear)
        ClearTree(path);
}

// The contents go first because rmdir removes only an empty directory.
void ryDirectory::RemoveTree(const ryString& path) {
    ClearTree(path);
    if (rmdir(path.GetText()) != 0)
        ThrowErrnoFor("ryDirectory::Remove(%s)", path.GetText());
}

// Special entries are skipped. Each level catches its own listing failure, so an unreadable
// subdirectory counts 0 while its siblings still count.
int64_t ryDirectory::TreeSize(const ryString& path) {
    ryDirectory listing;
    try {
        listing.List(path, nullptr, true, true);
    } catch (const ryException&) {
        return 0;
    }
    int64_t size = 0;
    for (const ryDirFile* file : listing.mFiles)
        size += file->GetSize();
    for (const ryDirFile* directory : listing.mDirectories)
        size += TreeSize(Child(path, directory->GetName()));
    return size;
}

// The target is made or cleared before the source is listed, and subdirectories are copied before
// files. Exclusions match bare names at every depth, so "tmp" skips both source/tmp and
// source/a/tmp.
void ryDirectory::CopyTree(const ryString& source, const ryString& target, bool clearFirst,
                           const ryStringList* exclusions) {
    MakeTarget(target, clearFirst);
    ryDirectory listing;
    listing.List(source, nullptr, true, true);
    for (const ryDirFile* directory : listing.mDirectories) {
        if (exclusions && exclusions->GetMemberPosition(directory->GetName()) >= 0)
            continue;
        CopyTree(Child(source, directory->GetName()), Child(target, directory->GetName()),
                 clearFirst, exclusions);
    }
    for (const ryDirFile* file : listing.mFiles)
        ryFile(Child(source, file->GetName()).GetText())
            .CopyTo(Child(target, file->GetName()).GetText());
}
