// The frames' style on real group boxes: the frame's line runs below a caption, never
// through it, and at the top of a frame without one.
#include "app/framestyle.h"

#include <QGroupBox>
#include <QImage>
#include <QTest>

namespace {

// The first row of the picture that the frame's dark line crosses from side to side
// (most of its pixels in the line's colour), or -1.
int FirstLineRow(const QImage &picture, QRgb line)
{
    for (int y = 0; y < picture.height(); ++y) {
        int inLine = 0;
        for (int x = 0; x < picture.width(); ++x)
            inLine += picture.pixel(x, y) == line ? 1 : 0;
        if (inLine > picture.width() / 2)
            return y;
    }
    return -1;
}

} // namespace

class FrameStyleTest : public QObject
{
    Q_OBJECT
private slots:
    void lineKeepsClearOfTheCaption_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::newRow("with a caption") << QStringLiteral("Impostazioni");
        QTest::newRow("without") << QString();
    }

    void lineKeepsClearOfTheCaption()
    {
        QFETCH(QString, caption);
        QGroupBox box(caption);
        box.setStyle(NewFrameStyle(&box));
        box.resize(240, 120);
        const QImage picture = box.grab().toImage();
        const QRgb line = box.palette().color(QPalette::Window).darker(170).rgb();
        const int top = FirstLineRow(picture, line);
        if (caption.isEmpty())
            QCOMPARE(top, 0);
        else
            QVERIFY2(top >= box.fontMetrics().height(), qPrintable(QString::number(top)));
    }
};

QTEST_MAIN(FrameStyleTest)
#include "framestyle_test.moc"
