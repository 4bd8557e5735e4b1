#include "platform/filesync.h"

#include <QDir>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace platform {

Result<> syncToDisk(const QStringList &paths)
{
    for (const QString &path : paths) {
        const QString native = QDir::toNativeSeparators(path);
        HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()),
                                  GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr,
                                  OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        const bool flushed = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
        const DWORD error = flushed ? 0 : GetLastError();
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!flushed)
            return fail(
                u"não foi possível gravar \"%1\" no disco (erro %2)"_s.arg(native).arg(error));
    }
    return {};
}

} // namespace platform
