/*
 * Fake dialogs that record every box; Ok-only boxes return Ok at once, other boxes take the next
 * queued answer.
 */
#include "FakeDialogs.h"

#include <gtest/gtest.h>

namespace quarno::test {

FakeDialogs::~FakeDialogs()
{
    // Any queued answer left unused fails the test at destruction.
    EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " queued answer(s) were never asked for";
}

Dialogs::Answer FakeDialogs::show(const QString& text, const QString& title, Buttons buttons, Icon icon)
{
    m_shown.append({text, title, buttons, icon});
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    // A question with no queued answer fails the test and is answered No.
    if (m_answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return Answer::No;
    }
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
