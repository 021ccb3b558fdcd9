// The settings the connection's entry names, written as the settings text reads them: the
// text of every parity and stop bits reads back as the same settings.
#include "app/connectionentry.h"

#include <QTest>

class ConnectionEntryTest : public QObject
{
    Q_OBJECT
private slots:
    void settingsText_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text : {"9600,E,8,1", "19200,O,7,2", "300,M,5,1", "115200,S,6,2", "57600,N,8,1.5"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    void settingsText()
    {
        QFETCH(QString, text);
        const std::optional<LineSettings> settings = ParseLineSettings(text);
        QVERIFY(settings);
        QCOMPARE(LineSettingsText(*settings), text);
    }
};

QTEST_GUILESS_MAIN(ConnectionEntryTest)
#include "connectionentry_test.moc"
