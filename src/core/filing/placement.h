#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace filing {

enum class PlacedHow {
    Written,      // a new file was written and read back
    AlreadyThere, // a file with the same bytes was already at the target (or at a suffixed name)
    SameFile,     // the target is the source itself, under the same or another name
};

struct Placement
{
    QString path = {}; // where the content now is: the target, or the target with a suffix
    PlacedHow how = PlacedHow::Written;
};

// Puts a copy of `source` at `target` without ever losing a file:
// - when the target is the source itself (std::filesystem::equivalent: another spelling, a hard
//   link, a bind mount), nothing is copied;
// - a target holding the same bytes counts as already there;
// - a target holding other bytes is kept, and the copy goes to the first of "name_2.ext",
//   "name_3.ext", ... that is free or already holds the same bytes;
// - a new copy is written under a temporary name in the target's folder, synced to disk, renamed
//   without replacing anything, and read back before it counts.
// `content` is the source's bytes when the caller has read them already (they are what gets
// written); otherwise the source is read, and a source that changes while being copied fails.
[[nodiscard]] Result<Placement> placeFile(const QString &source,
                                          const QString &target,
                                          const QByteArray *content = nullptr);

// The name a copy takes when `name` is taken: "a.xml", 2 -> "a_2.xml".
QString suffixedName(const QString &name, int n);

// Whether two paths name the same file; false when either does not exist.
bool sameFile(const QString &a, const QString &b);

// Conversions between Qt's and the standard library's paths.
std::filesystem::path toFsPath(const QString &path);
QString fromFsPath(const std::filesystem::path &path);

} // namespace filing
