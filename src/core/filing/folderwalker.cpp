/*
 * Walks a folder tree depth-first with an explicit stack rather than recursion. Each entry that is
 * not a folder goes to the visitor's entry callback, and each unreadable folder or entry goes to
 * its problem callback before the walk moves on. Types come from symlink_status, so links are
 * never followed: a link to a folder is reported as a Symlink entry, not entered. Excluded folders
 * are matched with fs::equivalent, so another spelling of the same folder is still skipped. An
 * entry callback returning false ends the whole walk with success.
 */
#include "filing/folderwalker.h"

#include "filing/placement.h"

#include <QDir>

#include <filesystem>
#include <vector>

using namespace Qt::StringLiterals;

namespace filing {

namespace {

namespace fs = std::filesystem;

QString reasonOf(const std::error_code &error)
{
    // error_code::message returns narrow text in the system's encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(error.message().c_str());
}

} // namespace

Result<> walkFolder(const QString &root, const FolderVisitor &visitor, const QStringList &excluded)
{
    std::error_code error;
    const fs::path start = toFsPath(root);
    // symlink_status makes a start path that is a link to a folder fail here rather than be
    // walked.
    const auto status = fs::symlink_status(start, error);
    if (error || !fs::is_directory(status))
        return fail(
            u"a pasta \"%1\" não existe ou não é uma pasta"_s.arg(QDir::toNativeSeparators(root)));

    const auto isExcluded = [&excluded](const fs::path &folder) {
        for (const QString &other : excluded) {
            std::error_code ignored;
            // Empty entries are skipped, and a comparison that errors, such as with a missing
            // folder, counts as not excluded.
            if (!other.isEmpty() && fs::equivalent(folder, toFsPath(other), ignored))
                return true;
        }
        return false;
    };
    const auto problem = [&visitor](const fs::path &path, const QString &reason) {
        if (visitor.problem)
            visitor.problem(fromFsPath(path), reason);
    };

    // Folders still to walk. Only folder paths are kept, never a folder's file list.
    std::vector<fs::path> pending{start};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        // An unreadable folder is reported and skipped; the walk goes on with the folders still
        // pending.
        fs::directory_iterator it(folder, error);
        if (error) {
            problem(folder, u"não foi possível ler a pasta: "_s + reasonOf(error));
            error.clear();
            continue;
        }
        // increment(error) sets the error instead of throwing, so a failure mid-folder stops only
        // this folder. The entries already visited stay visited.
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            const fs::directory_entry &entry = *it;
            std::error_code typeError;
            const auto type = entry.symlink_status(typeError);
            if (typeError) {
                problem(entry.path(), u"não foi possível ler a entrada: "_s + reasonOf(typeError));
                continue;
            }
            if (fs::is_directory(type)) {
                // An excluded folder is neither entered nor reported to the visitor.
                if (!isExcluded(entry.path()))
                    pending.push_back(entry.path());
                continue;
            }
            WalkedEntry walked;
            walked.path = fromFsPath(entry.path());
            walked.name = fromFsPath(entry.path().filename());
            if (fs::is_symlink(type))
                walked.type = WalkedEntry::Type::Symlink;
            else if (fs::is_regular_file(type))
                walked.type = WalkedEntry::Type::File;
            else
                walked.type = WalkedEntry::Type::Special;
            // Returning false stops at once, leaving pending folders unvisited, and is not an
            // error.
            if (visitor.entry && !visitor.entry(walked))
                return {};
        }
        if (error) {
            problem(folder, u"não foi possível ler a pasta até o fim: "_s + reasonOf(error));
            error.clear();
        }
    }
    return {};
}

} // namespace filing
