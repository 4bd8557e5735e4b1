#pragma once

#include "common/commandline.h"
#include "common/messages.h"
#include "common/supportlogs.h"
#include "gui/formmessages.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMovie;
class QPushButton;
class QTextBrowser;
class QTextEdit;

namespace config {
class Settings;
}

namespace gui {

// The program's one message dialog, in four modes. The same form is reused for every message.
class frmMensagem final : public QDialog
{
    Q_OBJECT

public:
    enum class Modo { Erro, Alerta, Pergunta, Informacao };
    enum class Resposta { Nenhuma, Sim, Nao, OK };

    static constexpr int ALTURA_SEM_DETALHE = 327;
    static constexpr int ALTURA_COM_DETALHE = 169;
    static constexpr int LIMITE_DETALHE = 1000; // questions and information cut their detail

    // `settings` keeps the number of the last decorative picture shown (may be null).
    frmMensagem(const QString &baseDir, config::Settings *settings, QWidget *parent = nullptr);

    // Fills the form for one message: text split at "@S", picture, buttons, caption, heading,
    // the message box's height and the detail label.
    void preparar(Modo modo,
                  const QString &texto,
                  const QString &figura = {},
                  const QString &titulo = {},
                  int numeroAjuda = 0);
    // Shows the prepared message modally; with a preset answer, returns it without showing.
    Resposta exibir();
    Resposta resposta() const { return m_resposta; }

    // Offscreen tests answer the next dialog in advance (then it is not shown).
    static void setNextAnswer(Resposta resposta);

    void setAnimar(bool animar);
    // The "more information" button opens help text `numero` with this (inert when unset).
    void setAjuda(std::function<void(int numero)> abrirAjuda)
    {
        m_abrirAjuda = std::move(abrirAjuda);
    }

    // The clipboard text: the message, then the detail label and detail when there is one.
    QString textoParaCopia() const;
    void copiar();
    void imprimir();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;
    void showEvent(QShowEvent *event) override;

private:
    void responder(Resposta resposta);
    void carregarFigura(QLabel *label, QMovie *&movie, const QString &file, Modo modo);
    void carregarFiguraAlusiva();

    QString m_baseDir;
    config::Settings *m_settings;
    QLabel *m_imgTopo;
    QLabel *m_pnlMensagem;
    QLabel *m_figura1;
    QLabel *m_figura2;
    QMovie *m_movie1 = nullptr;
    QMovie *m_movie2 = nullptr;
    QTextEdit *m_memoErro;
    QTextBrowser *m_richEditSolucao;
    QLabel *m_labelSolucao;
    QPushButton *m_btnSim;
    QPushButton *m_btnNao;
    QPushButton *m_btnOK;
    QPushButton *m_btnImprimir;
    QPushButton *m_btnCopiar;
    QPushButton *m_btnMaisInformacoes;
    int m_numeroAjuda = 0;
    bool m_animar = true;
    Resposta m_resposta = Resposta::Nenhuma;
    std::function<void(int)> m_abrirAjuda;
    static std::optional<Resposta> s_nextAnswer;
};

// Messages for the desktop program: the dialog, or, with "/NM", the test log for everything but
// questions; while a run is unattended (automatic routine, service mode) the activity log and
// the safe answer, so nothing waits for a person.
class GuiMessages final : public common::Messages
{
public:
    GuiMessages(const QString &baseDir,
                common::Logger &log,
                const common::Switches &switches,
                config::Settings *settings);
    ~GuiMessages() override;

    void MensagemErro(const QString &text) override;
    void MensagemAlerta(const QString &text) override;
    bool MensagemPergunta(const QString &text, bool safeAnswer = false) override;
    void MensagemInformacao(const QString &text) override;

    void setUnattended(bool unattended) { m_unattended = unattended; }
    bool unattended() const { return m_unattended; }
    // The pictures animate only once the main window exists.
    void setMainWindow(QWidget *window) { m_mainWindow = window; }
    void setAjuda(std::function<void(int)> abrirAjuda) { m_abrirAjuda = std::move(abrirAjuda); }

    frmMensagem *form(); // created on first use

private:
    frmMensagem::Resposta show(frmMensagem::Modo modo, const QString &text);

    QString m_baseDir;
    common::TestLog m_testLog;
    common::HeadlessMessages m_headless;
    common::Switches m_switches;
    config::Settings *m_settings;
    bool m_unattended = false;
    QPointer<QWidget> m_mainWindow;
    std::unique_ptr<frmMensagem> m_form;
    std::function<void(int)> m_abrirAjuda;
};

// The forms' message functions over the program's messages (dialog, test log or log).
FormMessages formMessagesFor(common::Messages &messages);

} // namespace gui
