/*
 * Stands in for the dialogs in tests. Each show records its text, title, buttons and icon; an
 * Ok-only box gets Ok without using the queue, and a question takes the oldest queued answer.
 */
#include "FakeDialogs.h"

namespace quarno::test {

Dialogs::Answer FakeDialogs::show(const QString& text, const QString& title, Buttons buttons, Icon icon)
{
    m_shown.append({text, title, buttons, icon});
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    if (m_answers.empty())
        return Answer::Yes;
    Answer a = m_answers.front();
    m_answers.pop_front();
    return a;
}

QStringList FakeDialogs::texts() const
{
    QStringList out;
    for (const auto& s : m_shown)
        out << s.text;
    return out;
}

} // namespace quarno::test
