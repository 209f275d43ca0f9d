#pragma once

#include "QtPrinters.h"
#include "shell/Dialogs.h"

#include <QList>
#include <QString>
#include <deque>

namespace quarno::test {

// Records every box. Yes/No questions are answered from a queue the test
// fills beforehand; a question nobody queued an answer for fails the test
// (and is answered No), and so does an answer left unused at the end.
class FakeDialogs : public Dialogs {
public:
    struct Shown {
        QString text;
        QString title;
        Buttons buttons;
        Icon icon;
    };

    ~FakeDialogs() override;

    Answer show(const QString& text, const QString& title, Buttons buttons, Icon icon) override;

    void answerNext(Answer a) { m_answers.push_back(a); }
    QStringList texts() const;
    QString lastText() const { return m_shown.isEmpty() ? QString() : m_shown.last().text; }
    const QList<Shown>& shown() const { return m_shown; }
    void clear() { m_shown.clear(); }

private:
    QList<Shown> m_shown;
    std::deque<Answer> m_answers;
};

} // namespace quarno::test
