/*
 * Builds the four FormMessages callbacks on QMessageBox, all sharing one helper that splits a text
 * at its first "@S" marker into main and informative text. Each callback captures the parent
 * through a QPointer, so a parent destroyed before the call leaves a null parent rather than a
 * dangling one.
 */
#include "gui/formmessages.h"

#include <QMessageBox>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace gui {

namespace {

// Runs the box modally and returns the pressed button. For "Falha@Sdetalhe" the main text is
// "Falha" and the informative text "detalhe"; the +2 skips the two marker characters, and a text
// without the marker is shown whole.
int show(QWidget *parent,
         QMessageBox::Icon icon,
         const QString &title,
         const QString &text,
         QMessageBox::StandardButtons buttons)
{
    const qsizetype marker = text.indexOf(u"@S"_s);
    QMessageBox box(icon, title, marker < 0 ? text : text.left(marker), buttons, parent);
    if (marker >= 0)
        box.setInformativeText(text.mid(marker + 2));
    return box.exec();
}

} // namespace

FormMessages FormMessages::messageBoxes(QWidget *parent)
{
    const QPointer<QWidget> owner(parent);
    return {.erro =
                [owner](const QString &text) {
                    show(owner, QMessageBox::Critical, u"Erro"_s, text, QMessageBox::Ok);
                },
            .alerta =
                [owner](const QString &text) {
                    show(owner, QMessageBox::Warning, u"Atenção"_s, text, QMessageBox::Ok);
                },
            .informacao =
                [owner](const QString &text) {
                    show(owner, QMessageBox::Information, u"Informação"_s, text, QMessageBox::Ok);
                },
            .pergunta =
                [owner](const QString &text) {
                    // True only when "Yes" was pressed; any other result of exec counts as a
                    // refusal.
                    return show(owner,
                                QMessageBox::Question,
                                u"Confirmação"_s,
                                text,
                                QMessageBox::Yes | QMessageBox::No)
                           == QMessageBox::Yes;
                }};
}

} // namespace gui
