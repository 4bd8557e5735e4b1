#pragma once

#include "config/settings.h"
#include "jobs/environment.h"

#include <QHash>
#include <QScrollArea>

class QCheckBox;
class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace common {
class Messages;
}

namespace gui {

class CommandBoard;
class F_Carregando;
class RadioGroup;

// The "Configurações Gerais" tab: every setting of Config.ini in its control, written through
// the moment the user changes it; and the commands that check the settings or the filed tree.
class SettingsPage final : public QScrollArea
{
    Q_OBJECT

public:
    SettingsPage(jobs::JobEnvironment &environment,
                 common::Messages &messages,
                 CommandBoard &commands,
                 QWidget *parent = nullptr);

    // Fills the controls from the settings, writing nothing back and asking nothing.
    void CarregarConfiguracoes(F_Carregando *loading);
    void ligarComandos();
    // The folder browser.
    QString EscolherPasta(const QString &titulo, const QString &inicial = {});

    // "Salvar os XMLs em:" as shown.
    QString pastaXmlMostrada() const;
    bool rotinaAutomatica() const;
    bool consultaDownloadAutomatico() const;
    bool naoCadNotaTransp() const;

    struct EditBinding;

Q_SIGNALS:
    void proxyChanged(const QString &host, int port, const QString &user, const QString &password);
    void usarHttpsChanged(bool on);
    void ftpSettingsChanged();
    void pastaXmlChanged(const QString &folder);
    void naoCadNotaTranspChanged(bool on);

private:
    QLineEdit *novoEdit(QWidget *parent, const QString &name);
    QCheckBox *novoCheck(QWidget *parent, const QString &name, const QString &caption);
    QPushButton *novoBotao(QWidget *parent, const QString &name, const QString &caption);
    void addRows(QWidget *parent, QFormLayout *form, const QList<EditBinding> &boxes);
    QHBoxLayout *pastaComBotao(QWidget *parent, QLineEdit *box, const QString &buttonName);
    void ligarConfiguracoes();
    void gravar(config::Key key, const QString &value);
    void gravarFlag(config::Key key, bool on);
    void gravarProxy();
    void passarProxy();
    void gravarHostDataSnap();
    void testarTCP();

    // settingscommands.cpp
    void testarFtp();
    void validarArquivos();
    void validarNfes();

    jobs::JobEnvironment &m_env;
    common::Messages &m_messages;
    CommandBoard &m_commands;
    bool m_carregando = false; // settings are being put into the controls: nothing is written
    bool m_erroGravacaoMostrado = false;
    // The boxes bound to settings, by their names in the binding tables.
    QHash<QString, QLineEdit *> m_edits;
    QHash<QString, QCheckBox *> m_checks;
    QHash<QString, QPushButton *> m_buttons;
    RadioGroup *m_rdgFTPTipo = nullptr;
    RadioGroup *m_rdgServidorCapcha = nullptr;
    QCheckBox *m_chkRotinaAutomatica = nullptr;
    QCheckBox *m_chkConsultaDownload = nullptr;
};

} // namespace gui
