#include "platform/sharedlibrary.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace platform {

namespace {

class WinLibrary final : public SharedLibrary
{
public:
    WinLibrary(HMODULE handle, QString path)
        : m_handle(handle)
        , m_path(std::move(path))
    {}
    ~WinLibrary() override { FreeLibrary(m_handle); }
    WinLibrary(const WinLibrary &) = delete;
    WinLibrary &operator=(const WinLibrary &) = delete;

    Result<void *> symbol(const char *name) const override
    {
        FARPROC address = GetProcAddress(m_handle, name);
        if (!address)
            return fail(
                u"Função \"%1\" não encontrada na biblioteca %2."_s.arg(QString::fromLatin1(name),
                                                                        m_path));
        return reinterpret_cast<void *>(address);
    }
    QString path() const override { return m_path; }

private:
    HMODULE m_handle;
    QString m_path;
};

} // namespace

QString sharedLibraryPathFor(const QString &configured)
{
    return configured;
}

tl::expected<std::unique_ptr<SharedLibrary>, LoadError> loadSharedLibrary(const QString &path)
{
    const QString file = QFileInfo(path).absoluteFilePath();
    if (path.isEmpty() || !QFileInfo(file).isFile())
        return tl::unexpected(LoadError{LoadError::Code::NotFound, path});
    // The loader wants backslashes in a path.
    const QString nativePath = QDir::toNativeSeparators(file);
    HMODULE handle = LoadLibraryExW(reinterpret_cast<LPCWSTR>(nativePath.utf16()),
                                    nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!handle)
        return tl::unexpected(LoadError{LoadError::Code::Invalid,
                                        u"LoadLibrary falhou (erro %1)"_s.arg(
                                            static_cast<qulonglong>(GetLastError()))});
    return std::make_unique<WinLibrary>(handle, file);
}

} // namespace platform
