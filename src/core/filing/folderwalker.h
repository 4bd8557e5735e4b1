#pragma once

#include "common/result.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace filing {

struct WalkedEntry
{
    enum class Type {
        File,    // a regular file
        Symlink, // a symbolic link, never followed
        Special, // a FIFO, socket or device
    };
    QString path;
    QString name;
    Type type = Type::File;
};

struct FolderVisitor
{
    // Called for every entry that is not a folder; returning false stops the walk.
    std::function<bool(const WalkedEntry &)> entry = {};
    // A folder or entry that could not be read; the walk goes on with the rest.
    std::function<void(const QString &path, const QString &reason)> problem = {};
};

// Walks `root` and its sub-folders, one folder at a time and streaming each folder's entries, so
// a folder with a hundred thousand files is never held in memory. Symbolic links (to files or
// folders) are reported, never followed; folders in `excluded` (and below them) are not entered.
// Fails only when `root` itself is not a readable folder.
[[nodiscard]] Result<> walkFolder(const QString &root,
                                  const FolderVisitor &visitor,
                                  const QStringList &excluded = {});

} // namespace filing
