#pragma once

#include "common/result.h"

#include <QString>

#include <memory>

namespace platform {

// A shared library loaded at run time from a path of the settings, and the functions found in it
// by name. The library stays loaded while the object lives.
class SharedLibrary
{
public:
    virtual ~SharedLibrary() = default;

    // The address of an exported function, or an error naming it when the library lacks it.
    [[nodiscard]] virtual Result<void *> symbol(const char *name) const = 0;
    virtual QString path() const = 0;
};

// Why a library could not be loaded.
struct LoadError
{
    enum class Code {
        NotFound, // no file at the path
        Invalid,  // the file is not a loadable library for this system
    };
    Code code = Code::NotFound;
    QString message;
};

// Loads the library at `path` (resolved with sharedLibraryPathFor first).
[[nodiscard]] tl::expected<std::unique_ptr<SharedLibrary>, LoadError> loadSharedLibrary(
    const QString &path);

// The file a configured library path stands for on this system: the Windows installations name
// "Brivex.dll", which on Linux is our own "libbrivex.so" in the same folder. Paths already in this
// system's form are kept.
QString sharedLibraryPathFor(const QString &configured);

} // namespace platform
