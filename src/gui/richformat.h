#pragma once

class QTextEdit;

namespace gui {

// Turns the markup of a dialog text ("<<Format><B><COR=clRed>>...</Format>") into character
// formatting, leaving no tag in the box. Read-only boxes stay read-only.
void AplicarFormatacao(QTextEdit *box);

// Makes web addresses and e-mail addresses in the box's text clickable links.
void marcarLinks(QTextEdit *box);

} // namespace gui
