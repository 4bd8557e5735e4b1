#include "platform/sharedlibrary.h"

using namespace Qt::StringLiterals;

namespace platform {

QString sharedLibraryPathFor(const QString &configured)
{
    return configured;
}

tl::expected<std::unique_ptr<SharedLibrary>, LoadError> loadSharedLibrary(const QString &path)
{
    return tl::unexpected(
        LoadError{LoadError::Code::Invalid,
                  u"Bibliotecas externas não são carregadas neste sistema: "_s + path});
}

} // namespace platform
