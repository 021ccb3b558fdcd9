// The controls of the main window: kind, place, caption, tooltip, colours, initial state
// and focus order. Places are in twips as the window was drawn (15 twips a pixel),
// relative to the control's container.

#include "app/mainwindow.h"

#include "app/accessiblenames.h"
#include "app/framestyle.h"
#include "app/keyboard.h"
#include "app/portselector.h"
#include "app/selectorstyle.h"

#include "serial/serialport.h"
#include "textfield/textfield.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>
#include <QTimer>

#include <algorithm>

namespace {

const QColor Teal(0, 128, 128);
const QColor White(255, 255, 255);
const QColor Yellow(255, 255, 0);

constexpr int TwipsPerPixel = 15;

QRect twips(int left, int top, int width, int height)
{
    return {left / TwipsPerPixel, top / TwipsPerPixel, width / TwipsPerPixel, height / TwipsPerPixel};
}

template<typename Control, typename... Args>
Control *place(QWidget *container, const char *name, QRect where, Args &&...args)
{
    auto *control = new Control(std::forward<Args>(args)..., container);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(where);
    return control;
}

void setBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void setForeground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QGroupBox *frame(QWidget *container, const char *name, QRect where, const QString &caption, const QColor &captionColour)
{
    auto *box = place<QGroupBox>(container, name, where, caption);
    setBackground(box, Teal);
    setForeground(box, captionColour);
    return box;
}

QLabel *label(QWidget *container, const char *name, QRect where, const QString &text)
{
    auto *control = place<QLabel>(container, name, where, text);
    // Teal like the frame behind it, and drawn flush on it: the label paints no box.
    setBackground(control, Teal);
    control->setAutoFillBackground(false);
    setForeground(control, White);
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A caption longer than its label goes on to the next line, as it was drawn.
    control->setWordWrap(true);
    return control;
}

TextField *textField(QWidget *container, const char *name, QRect where, SpillPool &pool, TextField::Lines lines,
                     const QString &toolTip)
{
    auto *control = place<TextField>(container, name, where, pool, lines);
    control->setToolTip(toolTip);
    return control;
}

template<typename Selector = QComboBox> Selector *selector(QWidget *container, const char *name, QRect where)
{
    auto *combo = place<Selector>(container, name, where);
    combo->setEditable(true);
    // What the user types stays as typed: no completion, no entry added on Enter.
    combo->setCompleter(nullptr);
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}

// A picture drawn from the resources at the screen's pixel ratio, so it stays sharp.
QPixmap picture(const QString &name, QSize size, qreal pixelRatio)
{
    QSvgRenderer renderer(QStringLiteral(":/pictures/") + name);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QPixmap pixmap(size * pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixmap.size())));
    painter.end();
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

QPushButton *pictureButton(QWidget *container, const char *name, QRect where, const QString &pictureName,
                           qreal pixelRatio)
{
    auto *button = place<QPushButton>(container, name, where);
    const QSize inner = where.size() - QSize(8, 8);
    button->setIcon(QIcon(picture(pictureName, inner, pixelRatio)));
    button->setIconSize(inner);
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, White);
    button->setPalette(palette);
    button->setAutoFillBackground(true);
    return button;
}

QLabel *pictureBox(QWidget *container, const char *name, QRect where, const QString &pictureName, qreal pixelRatio,
                   const QColor &background)
{
    auto *box = place<QLabel>(container, name, where);
    box->setPixmap(picture(pictureName, where.size(), pixelRatio));
    setBackground(box, background);
    return box;
}

// The room of a button's caption, which may run over the button's margins but not over
// its frame.
int captionRoom(const QPushButton &button)
{
    return button.width() - 2 * button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
}

// The widest run of a caption that its control draws on one line: the whole caption on a
// button, the widest word on a label, which wraps at spaces.
int captionWidth(const QFontMetrics &metrics, const QString &caption, bool wraps)
{
    if (!wraps)
        return metrics.horizontalAdvance(caption);
    int widest = 0;
    for (const QString &word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

// The window is measured in Liberation Sans (Arial elsewhere). Where neither is installed
// the system draws a wider family instead (DejaVu Sans), which would clip "Start Send": a
// caption wider than its room is then set smaller, a quarter point at a time, until it fits.
void fitCaption(QWidget *control, const QString &caption, int room, bool wraps)
{
    QFont font = control->font();
    while (captionWidth(QFontMetrics(font), caption, wraps) > room && font.pointSizeF() > 5)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    if (font != control->font())
        control->setFont(font);
}

const QString WebAddress = QStringLiteral("https://quendal.example.org");
const QString Disclaimer = QStringLiteral(
    "Nessuna garanzia: usi il programma a suo rischio.  No warranty: use this program at your own risk.");

} // namespace

void MainWindow::buildControls()
{
    // Every field's text in the window's one pool.
    const auto field = [this](QWidget *container, const char *name, QRect where, TextField::Lines lines,
                              const QString &toolTip = {}) {
        return textField(container, name, where, pool_, lines, toolTip);
    };
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Quendal"));
    setWindowIcon(QIcon(QStringLiteral(":/pictures/quendal.svg")));
    // One fixed size, a close box, no minimise or maximise box: naming the title, the
    // system menu and the close box is what keeps Qt from adding the others, and on X11
    // the window manager is told so in the window's Motif hints.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(twips(0, 0, 6060, 8160).size());
    setBackground(this, Teal);
    // The window's default font, which every control takes unless it says otherwise:
    // Liberation Sans where it is installed (Linux), else Arial, which has its metrics
    // (Windows, macOS). A family the system lacks must not be left to the system's own
    // choice: on Windows that may be a font without some of the letters.
    QFont windowFont;
    windowFont.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPointSize(8);
    setFont(windowFont);

    const qreal ratio = devicePixelRatioF();
    const QColor highlightText = palette().color(QPalette::HighlightedText);
    using Lines = TextField::Lines;

    Frame22 = frame(this, "Frame22", twips(0, 0, 3015, 1095), WebAddress, White);
    Picture2 = pictureBox(Frame22, "Picture2", twips(480, 360, 2175, 495), QStringLiteral("logo.svg"), ratio, White);
    Picture2->setToolTip(WebAddress);

    Frame1 = frame(this, "Frame1", twips(3120, 0, 2895, 2175), QStringLiteral("Impostazioni"), White);
    Label1 = label(Frame1, "Label1", twips(120, 240, 1095, 255), QStringLiteral("PORTA COM:"));
    Combo1 = selector<PortSelector>(Frame1, "Combo1", twips(2040, 240, 495, 315));
    Label8 = label(Frame1, "Label8", twips(120, 600, 1455, 255), QStringLiteral("BOUND RATE: "));
    Combo2 = selector(Frame1, "Combo2", twips(1560, 600, 975, 315));
    Label10 = label(Frame1, "Label10", twips(120, 960, 1335, 255), QStringLiteral("N° BIT:"));
    Combo4 = selector(Frame1, "Combo4", twips(2040, 960, 495, 315));
    Label3 = label(Frame1, "Label3", twips(120, 1320, 1335, 255), QStringLiteral("PARITY:"));
    Combo3 = selector(Frame1, "Combo3", twips(2040, 1320, 495, 315));
    Label11 = label(Frame1, "Label11", twips(120, 1680, 1335, 255), QStringLiteral("STOP BIT"));
    Combo5 = selector(Frame1, "Combo5", twips(2040, 1680, 495, 315));
    // A slim frame and arrow, so that each selector shows its texts whole.
    QStyle *selectorStyle = NewSelectorStyle(this);
    for (QComboBox *combo : {static_cast<QComboBox *>(Combo1), Combo2, Combo3, Combo4, Combo5})
        combo->setStyle(selectorStyle);

    Frame3 = frame(this, "Frame3", twips(0, 1200, 3015, 975), QStringLiteral("Comandi"), White);
    Label7 = label(Frame3, "Label7", twips(120, 360, 1215, 375), QStringLiteral("APRI CONNESSIONE:"));
    Label6 = label(Frame3, "Label6", twips(120, 360, 1215, 375), QStringLiteral("CHIUDI CONNESSIONE:"));
    Label6->hide();
    // "CONNESSIONE:" is a few pixels wider than its label in this font: set a little
    // tighter, the colon stays in view.
    for (QLabel *caption : {Label7, Label6}) {
        QFont tighter = caption->font();
        tighter.setLetterSpacing(QFont::PercentageSpacing, 95);
        caption->setFont(tighter);
    }
    cmdConnect = pictureButton(Frame3, "cmdConnect", twips(1440, 240, 855, 615), QStringLiteral("connect.svg"), ratio);
    CmdClose = pictureButton(Frame3, "CmdClose", twips(1440, 240, 855, 615), QStringLiteral("close.svg"), ratio);
    CmdClose->hide();
    ShpGo = pictureBox(Frame3, "ShpGo", twips(2400, 360, 495, 495), QStringLiteral("connected.svg"), ratio, Teal);
    ShpGo->hide();

    Txt_TX = field(this, "Txt_TX", twips(120, 2280, 3735, 615), Lines::Multi,
                   QStringLiteral("ASCII CODING IN DECIMAL VALUE"));
    Txt_TX_A = field(this, "Txt_TX_A", twips(3840, 2280, 2175, 615), Lines::Multi, QStringLiteral("CHARACTER CODING"));
    Cmd_Send = place<QPushButton>(this, "Cmd_Send", twips(120, 2880, 5895, 255), QStringLiteral("Send"));
    Txt_TX_1 = field(this, "Txt_TX_1", twips(120, 3120, 3735, 615), Lines::Multi,
                     QStringLiteral("ASCII CODING IN DECIMAL VALUE"));
    Txt_TX_A_1 = field(this, "Txt_TX_A_1", twips(3840, 3120, 2175, 615), Lines::Multi, QStringLiteral("LETTER CODING"));
    Cmd_Send_1 = place<QPushButton>(this, "Cmd_Send_1", twips(120, 3720, 5895, 255), QStringLiteral("Send"));

    Frame6 = frame(this, "Frame6", twips(120, 3960, 5895, 975), QStringLiteral("Complex Sending"), highlightText);
    Txt_tmp_12 = field(Frame6, "Txt_tmp_12", twips(360, 240, 855, 285), Lines::Single,
                       QStringLiteral("Time between msg 1,2"));
    Txt_tmp_12->setText(QStringLiteral("200"));
    Label2 = label(Frame6, "Label2", twips(1200, 240, 495, 255), QStringLiteral("msec"));
    Txt_repetitive = field(Frame6, "Txt_repetitive", twips(360, 600, 855, 285), Lines::Single,
                           QStringLiteral("Number ripetitive sending"));
    Txt_repetitive->setText(QStringLiteral("1"));
    Txt_tmp_rep = field(Frame6, "Txt_tmp_rep", twips(1800, 600, 855, 285), Lines::Single,
                        QStringLiteral("Time between the repetition"));
    Txt_tmp_rep->setText(QStringLiteral("200"));
    Label4 = label(Frame6, "Label4", twips(2640, 600, 495, 255), QStringLiteral("msec"));
    Cmd_start_send = place<QPushButton>(Frame6, "Cmd_start_send", twips(4920, 240, 855, 615),
                                        QStringLiteral("Start Send"));
    Txt_Timer = field(Frame6, "Txt_Timer", twips(3960, 360, 855, 285), Lines::Single,
                      QStringLiteral("Execution Timer"));
    Txt_Timer->setEnabled(false);

    Txt_RX = field(this, "Txt_RX", twips(120, 5040, 3735, 615), Lines::Multi);
    Txt_RX_A = field(this, "Txt_RX_A", twips(3840, 5040, 2175, 615), Lines::Multi);
    Command1 = place<QPushButton>(this, "Command1", twips(4320, 5760, 1695, 255), QStringLiteral("Ascii decoder"));

    Frame2 = frame(this, "Frame2", twips(0, 6000, 6015, 1335), QStringLiteral("Status bar"), highlightText);
    Label5 = label(Frame2, "Label5", twips(120, 240, 5775, 255), QString());
    setForeground(Label5, Yellow);
    QFont statusFont(QStringLiteral("MS Sans Serif"));
    statusFont.setPointSizeF(9.75);
    statusFont.setWeight(QFont::Bold);
    statusFont.setItalic(false);
    statusFont.setUnderline(false);
    statusFont.setStrikeOut(false);
    Label5->setFont(statusFont);
    Text_debug = field(Frame2, "Text_debug", twips(120, 480, 5775, 765), Lines::Multi,
                       QStringLiteral("Trasmissione dati nella seriale"));
    // Written by sends and receipts alone: the user reads, selects, copies and saves it.
    Text_debug->setReadOnly(true);
    {
        // The colour of the text of an active title bar, as the log's background.
        QPalette palette = Text_debug->palette();
        palette.setColor(QPalette::Base, highlightText);
        Text_debug->setPalette(palette);
    }

    // While a session is recorded to a file: a red badge in Frame2's caption row, right of
    // its caption and left of where the decoder panel lies, over no other control.
    Recording_mark = label(Frame2, "Recording_mark", twips(1200, 0, 3000, 240),
                           QStringLiteral("\u25CF Registrazione su file"));
    setBackground(Recording_mark, QColor(200, 0, 0));
    setForeground(Recording_mark, White);
    Recording_mark->setAlignment(Qt::AlignCenter);
    Recording_mark->setWordWrap(false);
    {
        QFont bold = Recording_mark->font();
        bold.setBold(true);
        Recording_mark->setFont(bold);
    }
    Recording_mark->hide();

    // Created after Frame2 so that, when shown, it lies in front of its right-hand part.
    Frame4 = frame(this, "Frame4", twips(4320, 6000, 1695, 1335), QStringLiteral("Codifica Ascii"), highlightText);
    Label12 = label(Frame4, "Label12", twips(120, 360, 735, 255), QStringLiteral("LETTER"));
    Text4 = field(Frame4, "Text4", twips(960, 240, 615, 375), Lines::Single);
    Label13 = label(Frame4, "Label13", twips(120, 840, 615, 255), QStringLiteral("ASCII"));
    Text3 = field(Frame4, "Text3", twips(960, 720, 615, 375), Lines::Single);
    // The code field is too small for its mark's line: the line stands below it.
    Text3->setMarkLineShown(false);
    Text3_mark = label(Frame4, "Text3_mark", twips(120, 1095, 1455, 195), QString());
    Text3_mark->setWordWrap(false);
    Frame4->hide();

    Frame5 = frame(this, "Frame5", twips(0, 7320, 6015, 735), QStringLiteral("Importante"), White);
    Label9 = label(Frame5, "Label9", twips(120, 240, 5535, 375), Disclaimer);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(10);
    Timer1->setTimerType(Qt::PreciseTimer);

    // The focus order by Tab number; frames, labels and pictures take no focus.
    for (QLabel *picture : {Picture2, ShpGo})
        picture->setFocusPolicy(Qt::NoFocus);
    const QList<QWidget *> focusOrder = {
        Combo1,   CmdClose,   cmdConnect, Text_debug, Combo2,         Combo3,      Combo4,         Combo5,
        Txt_TX,   Txt_RX,     Cmd_Send,   Txt_RX_A,   Txt_TX_A,       Text4,       Text3,          Command1,
        Txt_TX_1, Txt_TX_A_1, Cmd_Send_1, Txt_tmp_12, Txt_repetitive, Txt_tmp_rep, Cmd_start_send, Txt_Timer};
    for (qsizetype i = 1; i < focusOrder.size(); ++i)
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    Combo1->setFocus();
    // Frames drawn flush in the window's colour, inside as outside.
    QStyle *frameStyle = NewFrameStyle(this);
    for (QGroupBox *box : {Frame22, Frame1, Frame3, Frame6, Frame2, Frame4, Frame5})
        box->setStyle(frameStyle);
    for (QPushButton *button : findChildren<QPushButton *>()) {
        if (!button->text().isEmpty())
            fitCaption(button, button->text(), captionRoom(*button), false);
    }
    for (QLabel *caption : findChildren<QLabel *>()) {
        if (!caption->text().isEmpty())
            fitCaption(caption, caption->text(), caption->contentsRect().width(), caption->wordWrap());
    }
    SetAccessibleNames(controls());
    PressButtonsWithReturn(*this);
    ShowFocusRing(*this);
}
