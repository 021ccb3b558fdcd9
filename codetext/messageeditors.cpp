#include "codetext/messageeditors.h"

#include "codetext/conversions.h"
#include "codetext/textfield.h"

#include <QPalette>

namespace {

const char NormalToolTipProperty[] = "quendalNormalToolTip";

} // namespace

void RebuildCodeView(const TextField &characters, TextField &codes)
{
    // The code text is built whole and written once: no handler watches these fields,
    // so this ends exactly as a piece-by-piece rebuild does, in one pass.
    QByteArray codeText;
    AppendCodeTextOfBytes(characters.bytes(), codeText);
    codes.setBytes(codeText);
}

std::optional<CodeViewProblem> RebuildCharacterView(const TextField &codes, TextField &characters)
{
    const QString codeText = codes.text();
    const QList<QStringView> tokens = SplitCodeText(codeText);
    QString rebuilt;
    rebuilt.reserve(tokens.size());
    std::optional<CodeViewProblem> problem;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const auto character = CodeToCharacter(ReadLeadingNumber(tokens[i]));
        if (!character) {
            problem = CodeViewProblem{i + 1, tokens[i].toString()};
            break;
        }
        rebuilt.append(*character);
    }
    characters.setText(rebuilt);
    return problem;
}

void MarkCodeViewProblem(TextField &codes, const std::optional<CodeViewProblem> &problem)
{
    const QVariant normal = codes.property(NormalToolTipProperty);
    if (!problem) {
        if (normal.isValid()) {
            codes.setToolTip(normal.toString());
            codes.setProperty(NormalToolTipProperty, QVariant());
            codes.setPalette(QPalette());
        }
        return;
    }
    if (!normal.isValid())
        codes.setProperty(NormalToolTipProperty, codes.toolTip());
    codes.setToolTip(QStringLiteral("Codice non valido in posizione ") + DecimalText(problem->position)
                     + QStringLiteral(": \"") + problem->token.left(24)
                     + QStringLiteral("\" (ogni codice vale da 0 a 255)"));
    QPalette tinted = codes.palette();
    tinted.setColor(QPalette::Base, QColor(255, 220, 220));
    codes.setPalette(tinted);
}
