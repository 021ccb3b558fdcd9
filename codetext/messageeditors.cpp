#include "codetext/messageeditors.h"

#include "codetext/conversions.h"

QByteArray CodeViewOf(QByteArrayView characters)
{
    // The code text is built whole and written once: no handler watches these fields,
    // so this ends exactly as a piece-by-piece rebuild does, in one pass.
    QByteArray codeText;
    AppendCodeTextOfBytes(characters, codeText);
    return codeText;
}

CharacterView CharacterViewOf(QStringView codes)
{
    const QList<QStringView> tokens = SplitCodeText(codes);
    CharacterView view;
    view.text.reserve(tokens.size());
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const auto character = CodeToCharacter(ReadLeadingNumber(tokens[i]));
        if (!character) {
            view.problem = CodeViewProblem{i + 1, tokens[i].toString()};
            break;
        }
        view.text.append(*character);
    }
    return view;
}

QString CodeViewProblemText(const CodeViewProblem &problem)
{
    return QStringLiteral("Codice non valido in posizione ") + DecimalText(problem.position)
        + QStringLiteral(": \"") + problem.token.left(24) + QStringLiteral("\" (ogni codice vale da 0 a 255)");
}
