#pragma once

#include "common/messages.h"

#include <QList>
#include <QStringList>

namespace testsupport {

// Records what the code under test tells the user, each text prefixed with its kind ("erro:",
// "alerta:", "pergunta:", "info:"). Questions take the queued answers; none queued: "Não".
class RecordingMessages final : public common::Messages
{
public:
    void MensagemErro(const QString &text) override
    {
        shown.append(QStringLiteral("erro:") + text);
    }
    void MensagemAlerta(const QString &text) override
    {
        shown.append(QStringLiteral("alerta:") + text);
    }
    bool MensagemPergunta(const QString &text, bool) override
    {
        shown.append(QStringLiteral("pergunta:") + text);
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void MensagemInformacao(const QString &text) override
    {
        shown.append(QStringLiteral("info:") + text);
    }

    QStringList shown;
    QList<bool> answers;
};

} // namespace testsupport
