#pragma once
// The program's one kind of message box: modal, titled "Attenzione", with the error icon,
// a prompt of lines and a single OK button. Everything that tells the user of a problem
// goes through an Attention, so that tests can read what would have been shown.

#include <QString>
#include <QStringList>

class QWidget;

struct AttentionMessage
{
    QStringList lines;   // the prompt, one entry per line
    QString detail;      // the operating system's reason, shown as detailed text; may be empty
    friend bool operator==(const AttentionMessage &, const AttentionMessage &) = default;
};

class Attention
{
public:
    virtual ~Attention() = default;
    // Returns when the user has dismissed it.
    virtual void show(const AttentionMessage &message) = 0;
};

// A real QMessageBox over the given window.
class AttentionBox : public Attention
{
public:
    explicit AttentionBox(QWidget *parent) : parent_(parent) {}
    void show(const AttentionMessage &message) override;

private:
    QWidget *parent_;
};
