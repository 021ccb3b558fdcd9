#include "codetext/asciidecoder.h"

#include "codetext/conversions.h"
#include "codetext/textfield.h"

#include <QWidget>

void Command1_Click(QWidget &Frame4)
{
    Frame4.setVisible(Frame4.isHidden());
}

void Text4_Change(const TextField &Text4, TextField &Text3)
{
    const auto code = CharacterCode(Text4.text());
    if (!code)
        return;
    Text3.setText(DecimalText(*code));
}

void Text3_Change(const TextField &Text3, TextField &Text4)
{
    const QString text = Text3.text();
    if (text.isEmpty())
        return;
    const auto number = ReadWholeNumber(text);
    if (!number)
        return;
    const auto character = CodeToCharacter(*number);
    if (!character)
        return;
    Text4.setText(QString(*character));
}
