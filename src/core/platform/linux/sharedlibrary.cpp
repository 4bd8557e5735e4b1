#include "platform/sharedlibrary.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace platform {

namespace {

class DlLibrary final : public SharedLibrary
{
public:
    DlLibrary(void *handle, QString path)
        : m_handle(handle)
        , m_path(std::move(path))
    {}
    ~DlLibrary() override { dlclose(m_handle); }
    DlLibrary(const DlLibrary &) = delete;
    DlLibrary &operator=(const DlLibrary &) = delete;

    Result<void *> symbol(const char *name) const override
    {
        dlerror();
        void *address = dlsym(m_handle, name);
        if (!address)
            return fail(
                u"Função \"%1\" não encontrada na biblioteca %2."_s.arg(QString::fromLatin1(name),
                                                                        m_path));
        return address;
    }
    QString path() const override { return m_path; }

private:
    void *m_handle;
    QString m_path;
};

} // namespace

QString sharedLibraryPathFor(const QString &configured)
{
    const QFileInfo info(configured);
    if (info.suffix().compare(u"dll"_s, Qt::CaseInsensitive) != 0)
        return configured;
    const QString name = u"lib"_s + info.completeBaseName().toLower() + u".so"_s;
    return info.path() == u"."_s && !configured.contains(u'/') ? name : info.path() + u'/' + name;
}

tl::expected<std::unique_ptr<SharedLibrary>, LoadError> loadSharedLibrary(const QString &path)
{
    const QString file = sharedLibraryPathFor(path);
    // A bare name would make the loader search the system's folders: only the configured file is
    // ever loaded.
    if (file.isEmpty() || !QFileInfo(file).isAbsolute() || !QFileInfo(file).isFile())
        return tl::unexpected(LoadError{LoadError::Code::NotFound, file});
    dlerror();
    void *handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *reason = dlerror();
        return tl::unexpected(
            LoadError{LoadError::Code::Invalid, reason ? QString::fromLocal8Bit(reason) : file});
    }
    return std::make_unique<DlLibrary>(handle, file);
}

} // namespace platform
