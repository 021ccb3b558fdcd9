// The window's notification for screen readers.
#include "textfield/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

QAccessibleInterface *AnnouncerFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("Announcer") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Notification);
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget *parent) : QWidget(parent)
{
    // Installing the same factory again leaves one in the list.
    QAccessible::installFactory(AnnouncerFactory);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    hide();
}

void Announcer::announce(const QString &message)
{
    if (!QAccessible::isActive() || message.isEmpty())
        return;
    // Hidden, named, shown: a screen reader reads the name as the object appears.
    hide();
    setAccessibleName(message);
    show();
}
