// The message box behind every Attention of the window.
#include "app/attentionbox.h"

#include <QMessageBox>

void AttentionBox::show(const AttentionMessage &message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Attenzione"), message.lines.join(u'\n'), QMessageBox::Ok,
                    parent_);
    if (!message.detail.isEmpty())
        box.setDetailedText(message.detail);
    box.exec();
}
