/*
 * Turns dialog texts into single activity-log lines for runs with no one to answer. Each Mensagem
 * method picks a heading and passes the text through logLine.
 */
#include "common/messages.h"

#include "common/logger.h"
#include "common/messagetext.h"

using namespace Qt::StringLiterals;

namespace common {

bool Messages::isSilentAbort(const QString &text)
{
    // Only the part before "@S" is searched, so the phrase inside a detail does not silence an
    // error.
    return splitMessage(text).message.contains(u"Operation aborted"_s);
}

QString HeadlessMessages::logLine(const QString &heading, const QString &text)
{
    const MessageParts parts = splitMessage(text);
    QString line = heading + u": "_s + parts.message.trimmed();
    if (parts.hasDetail())
        line += u" - "_s + parts.detail.trimmed();
    // Breaks of any kind become spaces so a text stays on one log line: "a\r\nb" gives "a b".
    line = normaliseLineBreaks(line);
    line.replace(u'\n', u' ');
    return line;
}

void HeadlessMessages::MensagemErro(const QString &text)
{
    if (!isSilentAbort(text))
        m_log.GravarLog(logLine(u"Mensagem de Erro"_s, text));
}

void HeadlessMessages::MensagemAlerta(const QString &text)
{
    m_log.GravarLog(logLine(u"Mensagem de Alerta"_s, text));
}

bool HeadlessMessages::MensagemPergunta(const QString &text, bool safeAnswer)
{
    // The answer is logged together with the question and then returned unchanged.
    m_log.GravarLog(logLine(u"Pergunta ao Usuário"_s, text) + u" - Resposta automática: "_s
                    + (safeAnswer ? u"Sim"_s : u"Não"_s));
    return safeAnswer;
}

void HeadlessMessages::MensagemInformacao(const QString &text)
{
    m_log.GravarLog(logLine(u"Mensagem de Informação"_s, text));
}

} // namespace common
