#pragma once

#include <QString>

#include <functional>

namespace gui {

// How the registry forms talk to the user: the four modes of the program's message dialog. A
// text may carry the "@S" marker separating the message from its detail. Tests preset answers by
// replacing the functions.
struct FormMessages
{
    std::function<void(const QString &text)> erro = {};
    std::function<void(const QString &text)> alerta = {};
    std::function<void(const QString &text)> informacao = {};
    std::function<bool(const QString &text)> pergunta = {};
};

} // namespace gui
