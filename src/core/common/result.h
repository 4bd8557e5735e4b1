#pragma once

#include <QString>

#include <tl/expected.hpp>

// Runtime failures travel as values: the error is a message that names what we were doing and
// then the underlying cause.
template<typename T = void>
using Result = tl::expected<T, QString>;

inline tl::unexpected<QString> fail(const QString &message)
{
    return tl::unexpected<QString>(message);
}
