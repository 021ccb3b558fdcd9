// The selectors at the window's scale (this test runs at scale 1 and at QT_SCALE_FACTOR=2):
// every selector's texts fit its edit field whole; the port selector's list from a given
// table of present devices, the number a chosen row puts in the field, and the tooltip
// about the number typed.

#include "app/mainwindow.h"
#include "app/portselector.h"
#include "codetext/conversions.h"
#include "tests/support/attentiondoubles.h"
#include "tests/support/pty.h"
#include "tests/support/widgets/shownwindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace {

using Devices = QList<SerialDevice>;

// The rows the list shows below the start-up entries (and their separator).
QStringList ListedRows(const QComboBox &combo)
{
    QStringList rows;
    for (int row = 7; row < combo.count(); ++row)
        rows << combo.model()->index(row, 0).data(Qt::DisplayRole).toString();
    return rows;
}

QString Figure(const char *text)
{
    return QString::fromUtf8(text).replace(u'_', QChar(0x2007));
}

} // namespace

Q_DECLARE_METATYPE(Devices)

class PortSelectorTest : public QObject
{
    Q_OBJECT

    RecordingAttention attention;
    ShownWindow window;
    Devices present;

    PortSelector *selector() const { return dynamic_cast<PortSelector *>(window->controls().Combo1); }

private slots:
    void init()
    {
        present.clear();
        window = ShowWindow(attention);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(selector());
        selector()->setPresentDevices([this] { return present; });
    }
    void cleanup() { window.reset(); }

    void textsFitTheirFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        const std::pair<const char *, QStringList> texts[] = {
            {"Combo1", {u"888"_s, u"1"_s, u"6"_s, u"33"_s, u"96"_s}},
            {"Combo2", {u"9600"_s, u"19200"_s, u"38400"_s, u"115200"_s}},
            {"Combo3", {u"E"_s, u"N"_s, u"O"_s, u"M"_s, u"S"_s}},
            {"Combo4", {u"8"_s, u"7"_s, u"6"_s, u"5"_s}},
            {"Combo5", {u"1"_s, u"2"_s, u"1.5"_s}},
        };
        for (const auto &[name, list] : texts)
            for (const QString &text : list)
                QTest::addRow("%s %s", name, qPrintable(text)) << QString::fromLatin1(name) << text;
    }

    void textsFitTheirFields()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        auto *combo = window->findChild<QComboBox *>(name);
        QVERIFY(combo);
        QLineEdit *edit = combo->lineEdit();

        // The style's edit field is where the selector puts its line edit...
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = true;
        option.frame = true;
        option.subControls = QStyle::SC_All;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField,
                                                           combo);
        QCOMPARE(edit->geometry(), field);
        // ...and the text, with the cursor after it, is drawn there without scrolling (a
        // line edit scrolls to keep its cursor in view): the cursor at its end is the
        // text's width from where it stands in an empty field.
        edit->setText(QString());
        edit->grab();
        const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
        edit->setText(text);
        edit->setCursorPosition(int(text.size()));
        edit->grab();
        const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int advance = edit->fontMetrics().horizontalAdvance(text);
        QCOMPARE(cursor.left() - start, advance);
        QVERIFY2(advance + 2 * start <= field.width(),
                 qPrintable(QStringLiteral("%1 px of text in %2 px").arg(advance).arg(field.width())));
    }

    void listOfPresentDevices_data()
    {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("number");

        QTest::newRow("USB adapter and CDC device")
            << Devices{{u"/dev/ttyUSB0"_s, u"FT232R USB UART"_s}, {u"/dev/ttyACM2"_s, u"Arduino Uno"_s}}
            << QStringList{u"33   /dev/ttyUSB0 — FT232R USB UART"_s, u"67   /dev/ttyACM2 — Arduino Uno"_s} << 1 << "67";
        QTest::newRow("UART without a description")
            << Devices{{u"/dev/ttyS0"_s, u""_s}} << QStringList{u"1   /dev/ttyS0"_s} << 0 << "1";
        QTest::newRow("in the order of their numbers, numbers aligned")
            << Devices{{u"/dev/ttyUSB1"_s, u"CP2102"_s}, {u"/dev/ttyS4"_s, u"16550A"_s}}
            << QStringList{Figure("_5   /dev/ttyS4 — 16550A"), u"34   /dev/ttyUSB1 — CP2102"_s} << 0 << "5";
        QTest::newRow("a device no number names is left out")
            << Devices{{u"/dev/ttyAMA0"_s, u"PL011"_s}, {u"/dev/ttyUSB31"_s, u""_s}}
            << QStringList{u"64   /dev/ttyUSB31"_s} << 0 << "64";
        QTest::newRow("none present") << Devices{} << QStringList{u"nessun dispositivo seriale presente"_s} << -1
                                      << "1";
    }

    void listOfPresentDevices()
    {
        QFETCH(Devices, devices);
        QFETCH(QStringList, rows);
        QFETCH(int, chosen);
        QFETCH(QString, number);
        present = devices;
        QComboBox *combo = window->controls().Combo1;

        combo->showPopup();
        QAbstractItemView *list = combo->view();
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(ListedRows(*combo), rows);
        for (int row = 0; row < 6; ++row)
            QCOMPARE(combo->itemText(row), QString::number(row + 1));
        QVERIFY2(list->window()->width() > combo->width(), "the list is wider than the selector");
        for (int row = 0; row < combo->count(); ++row) {
            const QModelIndex index = combo->model()->index(row, 0);
            // The width the row wants as the list draws it, in the list's font.
            QStyleOptionViewItem option;
            option.initFrom(list);
            option.font = list->font();
            const int wanted = list->itemDelegate()->sizeHint(option, index).width();
            QVERIFY2(list->visualRect(index).width() >= wanted,
                     qPrintable(QStringLiteral("%1: %2 px wanted, %3 given")
                                    .arg(index.data().toString())
                                    .arg(wanted)
                                    .arg(list->visualRect(index).width())));
        }

        if (chosen < 0) {
            // The note is no entry to choose.
            const QModelIndex note = combo->model()->index(7, 0);
            QVERIFY(!(combo->model()->flags(note) & Qt::ItemIsEnabled));
            combo->hidePopup();
        } else {
            const QModelIndex row = combo->model()->index(7 + chosen, 0);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
            QTRY_VERIFY(!list->isVisible());
        }
        QCOMPARE(combo->currentText(), number);
        QCOMPARE(combo->lineEdit()->text(), number);
    }

    void listFollowsPluggingAndKeepsTheField()
    {
        QComboBox *combo = window->controls().Combo1;
        present = {{u"/dev/ttyUSB0"_s, u"FT232R USB UART"_s}};
        combo->showPopup();
        QTRY_VERIFY(combo->view()->isVisible());
        const QModelIndex usb = combo->model()->index(7, 0);
        QTest::mouseClick(combo->view()->viewport(), Qt::LeftButton, {}, combo->view()->visualRect(usb).center());
        QTRY_VERIFY(!combo->view()->isVisible());
        QCOMPARE(combo->currentText(), QStringLiteral("33"));

        // Unplugged, another plugged in: the next opening lists what is there now, and the
        // field still holds the number chosen from a row that is gone.
        present = {{u"/dev/ttyACM0"_s, u"CDC"_s}};
        combo->showPopup();
        QTRY_VERIFY(combo->view()->isVisible());
        QCOMPARE(ListedRows(*combo), QStringList{u"65   /dev/ttyACM0 — CDC"_s});
        QCOMPARE(combo->currentText(), QStringLiteral("33"));
        QTest::keyClick(combo->view(), Qt::Key_Escape);
        QTRY_VERIFY(!combo->view()->isVisible());
        QCOMPARE(combo->currentText(), QStringLiteral("33"));
        QCOMPARE(combo->count(), 8);

        // Typed text survives an opening as well.
        combo->setEditText(QStringLiteral("12"));
        present = {};
        combo->showPopup();
        QTRY_VERIFY(combo->view()->isVisible());
        combo->hidePopup();
        QCOMPARE(combo->currentText(), QStringLiteral("12"));
    }

    void toolTip_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<QString>("toolTip");
        const Devices usb{{u"/dev/ttyUSB0"_s, u"FT232R USB UART"_s}, {u"/dev/ttyS0"_s, u""_s}};
        QTest::newRow("present, with description")
            << "33" << usb << "Porta 33: /dev/ttyUSB0 — FT232R USB UART, presente";
        QTest::newRow("present, without") << "1" << usb << "Porta 1: /dev/ttyS0, presente";
        QTest::newRow("not present") << "34" << usb << "Porta 34: /dev/ttyUSB1, non presente";
        QTest::newRow("read as Connect reads it")
            << " 32.6" << usb << "Porta 33: /dev/ttyUSB0 — FT232R USB UART, presente";
        QTest::newRow("no device") << "200" << usb << "Porta 200: nessun dispositivo ha questo numero";
        QTest::newRow("not a number") << "40000" << usb << "\"40000\" non è un numero di porta";
    }

    void toolTip()
    {
        QFETCH(QString, typed);
        QFETCH(Devices, devices);
        QFETCH(QString, toolTip);
        // The machine's own port table.
        PortSelector combo(nullptr, PortDeviceName, [devices] { return devices; });
        combo.setEditable(true);
        combo.setEditText(typed);
        QCOMPARE(combo.portDescription(), toolTip);
    }

    // With no list of its own, the selector takes as present every node of its table that
    // exists: a link to a pty, which QSerialPortInfo does not list, included.
    void nodesThatExistArePresent()
    {
        Pty pty;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath(QStringLiteral("ttyUSB0"));
        QVERIFY(QFile::link(pty.path(), link));
        const QString missing = dir.filePath(QStringLiteral("ttyUSB1"));
        PortSelector combo(nullptr, [&](int number) {
            return number == 33 ? link : number == 34 ? missing : QString();
        });
        combo.setEditable(true);
        for (int port = 1; port <= 6; ++port)
            combo.addItem(DecimalText(port));

        combo.setEditText(QStringLiteral("33"));
        QCOMPARE(combo.portDescription(),
                 QStringLiteral("Porta 33: %1 — collegamento a %2, presente").arg(link, pty.path()));
        combo.setEditText(QStringLiteral("34"));
        QCOMPARE(combo.portDescription(), QStringLiteral("Porta 34: %1, non presente").arg(missing));

        combo.show();
        combo.showPopup();
        QTRY_VERIFY(combo.view()->isVisible());
        QCOMPARE(ListedRows(combo), QStringList{QStringLiteral("33   %1 — collegamento a %2").arg(link, pty.path())});
        combo.hidePopup();
    }

    void toolTipShownForTheWindowsPort()
    {
        // The window's selector knows the window's port table: port 1 is the pty here.
        Pty pty;
        window.reset();
        window = ShowWindow(attention, pty.path());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString path = pty.path();
        selector()->setPresentDevices([path] { return Devices{{path, u"pty"_s}}; });
        // Asked where the mouse is: over the selector's line edit.
        QLineEdit *edit = window->controls().Combo1->lineEdit();
        QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), edit->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(edit, &help);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("Porta 1: %1 — pty, presente").arg(path));
        // The property stays the window's own: empty.
        QCOMPARE(window->controls().Combo1->toolTip(), QString());
        QToolTip::hideText();
    }
};

QTEST_MAIN(PortSelectorTest)
#include "portselector_test.moc"
