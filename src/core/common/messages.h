#pragma once

#include <QString>

namespace common {

class Logger;

// How the program tells the user something. The desktop shows the message dialog; unattended
// runs write the text to the activity log instead and answer questions with the safe answer, so
// nothing ever waits for a person who is not there.
class Messages
{
public:
    virtual ~Messages() = default;
    virtual void MensagemErro(const QString &text) = 0;
    virtual void MensagemAlerta(const QString &text) = 0;
    // `safeAnswer` is what an unattended run answers (and logs).
    virtual bool MensagemPergunta(const QString &text, bool safeAnswer = false) = 0;
    virtual void MensagemInformacao(const QString &text) = 0;

    // The text of a silent abort: such errors are dropped, never shown.
    static bool isSilentAbort(const QString &text);
};

// Everything to the activity log; questions get their safe answer.
class HeadlessMessages final : public Messages
{
public:
    explicit HeadlessMessages(Logger &log)
        : m_log(log)
    {}
    void MensagemErro(const QString &text) override;
    void MensagemAlerta(const QString &text) override;
    bool MensagemPergunta(const QString &text, bool safeAnswer = false) override;
    void MensagemInformacao(const QString &text) override;

    // One log line for a dialog text: the heading, the message and its detail, line breaks
    // flattened.
    static QString logLine(const QString &heading, const QString &text);

private:
    Logger &m_log;
};

} // namespace common
