#pragma once

#include "common/result.h"

#include <QDialog>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QTextBrowser;

namespace gui {

// The "loading" panel shown during long steps; paints at once when shown.
class F_Carregando final : public QWidget
{
    Q_OBJECT

public:
    explicit F_Carregando(QWidget *parent = nullptr);
    void mostrar(const QString &texto);
    void setTexto(const QString &texto);
    void fechar();

private:
    QLabel *m_texto;
};

// The splash shown while the database connects and the schema is brought up to date.
class frmAbertura final : public QWidget
{
    Q_OBJECT

public:
    explicit frmAbertura(QWidget *parent = nullptr);
    QLabel *produto() const { return m_produto; }
    QProgressBar *gaugeScript() const { return m_gaugeScript; }
    // The start-up gauge with its status line (4 pixels above it).
    void mostrarProgresso(const QString &status, qint64 done, qint64 total);
    void esconderProgresso();

private:
    QLabel *m_produto;
    QProgressBar *m_gaugeScript;
    QLabel *m_status;
    QProgressBar *m_gauge;
};

// "Mais Informações": one help text, placed at the right edge of the screen, full height.
class frmHelp final : public QDialog
{
    Q_OBJECT

public:
    using Loader = std::function<Result<QString>(int id)>;
    explicit frmHelp(QWidget *parent = nullptr);
    void setLoader(Loader loader) { m_loader = std::move(loader); }
    // False (and nothing shown) when there is no help database or no such text.
    bool carregar(int id);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QTextBrowser *m_texto;
    Loader m_loader;
};

} // namespace gui
