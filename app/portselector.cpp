// The port selector: the present devices added below the given entries when the list
// opens, each row a number to the field and a description in the list.
#include "app/portselector.h"

#include "codetext/conversions.h"
#include "serial/connection.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QHelpEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QToolTip>
#include <algorithm>

namespace {

// Marks the rows the selector added, so that the next opening replaces them.
constexpr int ListedRole = Qt::UserRole + 40;

// A row of a present device: the field takes its number (the edit text of an editable
// selector), the list shows the whole row.
class DeviceItem : public QStandardItem
{
public:
    DeviceItem(QString number, QString row) : number_(std::move(number)), row_(std::move(row))
    {
        setData(true, ListedRole);
        setToolTip(row_);
    }
    QVariant data(int role) const override
    {
        if (role == Qt::EditRole)
            return number_;
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return row_;
        return QStandardItem::data(role);
    }

private:
    QString number_;
    QString row_;
};

// A figure space is as wide as a digit: the device paths line up.
constexpr QChar FigureSpace(0x2007);

const SerialDevice *Find(const QList<SerialDevice> &devices, const QString &device)
{
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&device](const SerialDevice &d) { return d.device == device; });
    return found == devices.end() ? nullptr : &*found;
}

} // namespace

PortSelector::PortSelector(QWidget *parent, PortDeviceTable devices, SerialDeviceList present)
    : QComboBox(parent), devices_(std::move(devices)), present_(std::move(present))
{
    // The nodes of the table the selector has at the time it is asked.
    if (!present_)
        present_ = [this] { return PresentSerialDevices(devices_); };
}

void PortSelector::setPortTable(PortDeviceTable devices)
{
    devices_ = std::move(devices);
}

void PortSelector::setPresentDevices(SerialDeviceList present)
{
    present_ = std::move(present);
}

QString PortSelector::DeviceRowText(int number, const SerialDevice &device, int numberWidth)
{
    QString row = DecimalText(number).rightJustified(numberWidth, FigureSpace) + QStringLiteral("   ") + device.device;
    if (!device.description.isEmpty())
        row += QStringLiteral(" — ") + device.description;
    return row;
}

QString PortSelector::portDescription() const
{
    const QString text = currentText();
    const std::optional<qint16> number = ReadPortNumber(text);
    if (!number)
        return QStringLiteral("\"%1\" non è un numero di porta").arg(text.left(24));
    const QString device = devices_(*number);
    if (device.isEmpty())
        return QStringLiteral("Porta %1: nessun dispositivo ha questo numero").arg(*number);
    const QList<SerialDevice> present = present_();
    if (const SerialDevice *found = Find(present, device)) {
        const QString about = found->description.isEmpty() ? QString() : QStringLiteral(" — ") + found->description;
        return QStringLiteral("Porta %1: %2%3, presente").arg(*number).arg(device, about);
    }
    if (SerialNodeWithoutUart(device))
        return QStringLiteral("Porta %1: %2, senza UART: nessuna porta seriale dietro").arg(*number).arg(device);
    return QStringLiteral("Porta %1: %2, non presente").arg(*number).arg(device);
}

bool PortSelector::event(QEvent *event)
{
    // Built when asked for, so that it follows the field's text and the devices plugged in.
    if (event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), portDescription(), this);
        return true;
    }
    return QComboBox::event(event);
}

void PortSelector::showPopup()
{
    listPresentDevices();
    widenPopup();
    QComboBox::showPopup();
}

void PortSelector::listPresentDevices()
{
    auto *items = qobject_cast<QStandardItemModel *>(model());
    if (!items)
        return;
    // Replacing the rows must not change what the field holds, even when its text came
    // from one of them.
    const QString text = currentText();
    const int current = currentIndex();
    const bool currentListed = current >= 0 && items->item(current)->data(ListedRole).toBool();
    for (int row = items->rowCount() - 1; row >= 0; --row)
        if (items->item(row)->data(ListedRole).toBool())
            items->removeRow(row);

    QList<std::pair<int, SerialDevice>> numbered;
    for (const SerialDevice &device : present_())
        if (const std::optional<int> number = PortNumberInTable(devices_, device.device))
            numbered.append({*number, device});
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const int entries = items->rowCount();
    insertSeparator(entries);
    items->item(entries)->setData(true, ListedRole);
    if (numbered.isEmpty()) {
        auto *none = new QStandardItem(QStringLiteral("nessun dispositivo seriale presente"));
        none->setData(true, ListedRole);
        none->setFlags(Qt::NoItemFlags);
        items->appendRow(none);
    }
    int numberWidth = 1;
    for (const auto &[number, device] : numbered)
        numberWidth = std::max(numberWidth, int(DecimalText(number).size()));
    for (const auto &[number, device] : numbered)
        items->appendRow(new DeviceItem(DecimalText(number), DeviceRowText(number, device, numberWidth)));

    if (currentListed || currentIndex() != current) {
        setCurrentIndex(-1);
        setEditText(text);
    }
}

void PortSelector::widenPopup()
{
    // Wide enough for every row as the list draws it, whatever the selector's own width.
    QAbstractItemView *list = view();
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.font = list->font();
    option.fontMetrics = list->fontMetrics();
    option.rect = QRect(0, 0, width(), list->fontMetrics().height());
    int widest = 0;
    for (int row = 0; row < count(); ++row)
        widest = std::max(widest, list->itemDelegate()->sizeHint(option, model()->index(row, modelColumn())).width());
    QWidget *popup = list->parentWidget();
    const auto *popupFrame = qobject_cast<const QFrame *>(popup);
    const int frames = 2 * list->frameWidth() + (popupFrame ? 2 * popupFrame->frameWidth() : 0);
    const int scrollBar = count() > maxVisibleItems() ? list->verticalScrollBar()->sizeHint().width() : 0;
    // A little air after the longest row.
    const int air = 2 * list->fontMetrics().averageCharWidth();
    popup->setMinimumWidth(std::max(width(), widest + frames + scrollBar + air));
}
