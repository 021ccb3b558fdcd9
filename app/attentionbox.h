#pragma once
// The program's one kind of message box: modal, titled "Attenzione", with the error icon,
// a prompt of lines and a single OK button.

#include "attention/attention.h"

class QWidget;

// A real QMessageBox over the given window.
class AttentionBox : public Attention
{
public:
    explicit AttentionBox(QWidget *parent) : parent_(parent) {}
    void show(const AttentionMessage &message) override;

private:
    QWidget *parent_;
};
