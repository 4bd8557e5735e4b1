#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace filing {

enum class PlacedHow {
    Written,      // a new file was written and read back
    AlreadyThere, // a file with the same bytes was already at the target (or at a suffixed name)
    SameFile,     // the target is the source itself, under the same or another name
};

struct Placement
{
    QString path = {}; // where the content is: the target, or the target with a suffix
    PlacedHow how = PlacedHow::Written;
};

// Puts copies of files in place without ever losing a file:
// - when the target is the source itself (std::filesystem::equivalent: another spelling, a hard
//   link, a bind mount), nothing is copied;
// - a target holding the same bytes counts as already there;
// - a target holding other bytes is kept, and the copy goes to the first of "name_2.ext",
//   "name_3.ext", ... that is free or already holds the same bytes;
// - folders and links in the way are never written through.
// A new copy is written under a temporary name in the target's folder and read back (stage);
// commit() then makes every staged copy durable, gives each its name by a rename that never
// replaces anything, and makes the names durable. A batch of copies so costs one flush to disk
// rather than one per copy; until commit() succeeds, no staged copy may be relied on.
class PlacementBatch final
{
public:
    PlacementBatch() = default;
    ~PlacementBatch(); // removes what was staged and not committed
    PlacementBatch(const PlacementBatch &) = delete;
    PlacementBatch &operator=(const PlacementBatch &) = delete;

    // `content` is the source's bytes when the caller has read them already (they are what gets
    // written); otherwise the source is read, and a source that changes while being copied fails.
    // A copy staged as Written reports the name it will take.
    [[nodiscard]] Result<Placement> stage(const QString &source,
                                          const QString &target,
                                          const QByteArray *content = nullptr);

    // Returns a line for each copy that had to take another name because someone else created
    // its name in the meantime (the copy then goes to the next free suffix).
    [[nodiscard]] Result<QStringList> commit();
    void abandon();
    bool isEmpty() const { return m_staged.isEmpty(); }

    struct Digest
    {
        qint64 size = -1;
        QByteArray sha256;
        bool operator==(const Digest &) const = default;
    };

private:
    struct Staged
    {
        QString temp;
        QString final;
        Digest digest;
    };
    QList<Staged> m_staged;
    QHash<QString, Digest> m_reserved; // final names of the staged copies
};

// One copy, staged and committed at once.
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
