#pragma once
// The ASCII decoder panel: one character to its code and one code to its character.
// Each field's change writes the other; the two handlers nest through the fields'
// change signals and stop at the first write that changes nothing.

class QWidget;
class TextField;

// Shows the panel when hidden, hides it when shown.
void Command1_Click(QWidget &Frame4);
// Letter to code: the code of the letter field's first character, no space after it.
void Text4_Change(const TextField &Text4, TextField &Text3);
// Code to letter: the character of the code field's whole text read strictly. A text that
// names no character (65x, 256, a lone sign) leaves the letter field as it is.
void Text3_Change(const TextField &Text3, TextField &Text4);
