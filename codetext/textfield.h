#pragma once
// A text field whose text is exact: it holds code-page characters (codes 0 to 255,
// CR LF where a line break is typed) and gives them back unchanged. Setting or
// appending text that differs from the old emits changed() at once, inside the call;
// the same text emits nothing. Every key released while it has the focus emits
// keyReleased(). Appending costs the size of what is appended, whatever the field
// already holds: the text is stored 8-bit in blocks, and only the visible rows are
// laid out (fixed-pitch cells, so a row's place is arithmetic).
//
// How it shows the text: CR LF is a line break; every other control character, code 0
// included, is drawn as a visible mark in its cell without changing the text.

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <memory>

class TextStore;

class TextField : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class Lines { Single, Multi };

    explicit TextField(Lines lines, QWidget *parent = nullptr);
    ~TextField() override;

    QString text() const;
    // The text as code-page bytes, one per character.
    QByteArray bytes() const;
    qsizetype length() const;

    // Characters the code page cannot hold become "?" (code 63).
    void setText(QStringView text);
    void append(QStringView text);
    // The bytes are code-page characters, taken as they are.
    void setBytes(QByteArrayView bytes);
    void appendBytes(QByteArrayView bytes);
    void clear();

    Lines lines() const;

signals:
    void changed();
    void keyReleased(int key, Qt::KeyboardModifiers modifiers);

    // (the rest: painting, keys, mouse, selection, clipboard, scrolling)
protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    QSize sizeHint() const override;

private:
    std::unique_ptr<TextStore> store_;
    Lines lines_;
};
