// The progress box as the update window shows it, checked on its pixels.

#include "ftpclient/ui/FloodView.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace quarno::ftp;

namespace {

// The colour expected where neither bar nor coloured text is drawn, and the colour of text drawn
// over a bar.
const QRgb kWhite = qRgb(255, 255, 255);

// Each test gets a fresh view parented to its own window, with the box sized to 400 by 30 before
// any drawing.
class FloodViewTest : public ::testing::Test {
protected:
    void SetUp() override { m_view.tbFlood()->resize(400, 30); }

    QRgb at(int x, int y) const { return m_view.image().pixel(x, y); }
    // Columns [from, to) of the box holding at least one pixel of colour.
    int columnsWith(QRgb colour, int from, int to) const
    {
        // A column counts once however many of its pixels match, so the result lies between 0 and
        // to - from.
        int n = 0;
        const QImage image = m_view.image();
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) == colour) {
                    ++n;
                    break;
                }
        return n;
    }

    QWidget m_window;
    FloodView m_view{&m_window};
};

// One row of the parameter table: total and progress go to FloodDisplay and FloodUpdateTextPC, and
// barFraction is where the bar should end as a share of the image width.
struct ProgressCase {
    const char* what;
    double total;
    double progress;
    const char* text;   // the box's text after the update
    double barFraction; // of the box's width
};

class FloodProgress : public FloodViewTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(FloodProgress, DrawsTextAndBar)
{
    const ProgressCase& c = GetParam();
    m_view.FloodDisplay(c.total, QStringLiteral("Downloading f"));
    double progress = c.progress;
    m_view.FloodUpdateTextPC(c.total, progress);
    EXPECT_EQ(m_view.text(), QString::fromLatin1(c.text));
    const int w = m_view.image().width();
    // If the image is 400 pixels wide and barFraction is 0.125, end is 50: pixel 48 of the bottom
    // row must be bar colour and pixel 51 white.
    const int end = static_cast<int>(c.barFraction * w);
    // The bottom row holds no text: bar colour up to the bar's end, white after.
    const int bottom = m_view.image().height() - 1;
    // A check is skipped when the bar ends at an edge, since an empty bar has no bar pixel and a
    // full bar has no white after it.
    if (end > 1) {
        EXPECT_EQ(at(end - 2, bottom), FloodView::transferColour().rgb());
    }
    if (end < w - 1) {
        EXPECT_EQ(at(end + 1, bottom), kWhite);
    }
}

// Percentages round half to even, so 12.5 gives 12, 37.5 gives 38 and 62.5 gives 62. A total of 0
// counts as complete, and 3e9, beyond a 32-bit signed int, still gives 100%.
INSTANTIATE_TEST_SUITE_P(Cases, FloodProgress,
                         ::testing::Values(ProgressCase{"EmptyFile", 0, 0, "Downloading f 100%", 1.0},
                                           ProgressCase{"Half", 1000, 500, "Downloading f 50%", 0.5},
                                           ProgressCase{"OneEighthRoundsDown", 8, 1, "Downloading f 12%", 0.125},
                                           ProgressCase{"FiveEighthsRoundsToEven", 8, 5, "Downloading f 62%", 0.625},
                                           ProgressCase{"ThreeEighthsRoundsToEven", 8, 3, "Downloading f 38%", 0.375},
                                           ProgressCase{"Whole", 3e9, 3e9, "Downloading f 100%", 1.0}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(FloodViewTest, TextUnderTheBarTurnsWhite)
{
    m_view.FloodDisplay(100, QStringLiteral("Downloading a"));
    double progress = 100;
    m_view.FloodUpdateTextPC(100, progress);
    const int w = m_view.image().width();
    // Text starts two scale units in: within the first quarter; its pixels are white.
    EXPECT_GT(columnsWith(kWhite, 0, w / 4), 10);
    EXPECT_EQ(columnsWith(kWhite, w / 2, w), 0);
    EXPECT_EQ(at(w - 2, m_view.image().height() / 2), FloodView::transferColour().rgb());
}

TEST_F(FloodViewTest, ProgressAboveTotalKeepsTheLastDrawing)
{
    m_view.FloodDisplay(100, QStringLiteral("Downloading f"));
    double progress = 40;
    m_view.FloodUpdateTextPC(100, progress);
    const QImage before = m_view.image();
    // 101 of 100 is above the total, so neither the image nor the text may change from the 40%
    // drawing.
    progress = 101;
    m_view.FloodUpdateTextPC(100, progress);
    EXPECT_EQ(m_view.image(), before);
    EXPECT_EQ(m_view.text(), QStringLiteral("Downloading f 40%"));

    // Size unknown (total 0): bytes arriving draw nothing over the cleared box.
    m_view.FloodDisplay(0, QStringLiteral("Downloading g"));
    const QImage cleared = m_view.image();
    progress = 500;
    m_view.FloodUpdateTextPC(0, progress);
    EXPECT_EQ(m_view.image(), cleared);
}

TEST_F(FloodViewTest, ResultLineIsWhiteOnTheResultColour)
{
    for (const bool success : {true, false}) {
        m_view.FloodShowTransferResult(success, QStringLiteral("/tmp/a.zip"));
        // The result line fills the box with the result colour, so the right edge shows it while
        // the text's white lies in the left half.
        const QRgb colour = (success ? FloodView::successColour() : FloodView::failureColour()).rgb();
        EXPECT_EQ(m_view.text(), success ? QStringLiteral("Transfer of /tmp/a.zip completed successfully.")
                                         : QStringLiteral("Transfer of /tmp/a.zip failed."));
        const int w = m_view.image().width();
        EXPECT_EQ(at(w - 2, 0), colour);
        EXPECT_GT(columnsWith(kWhite, 0, w / 2), 10);
    }
}

TEST_F(FloodViewTest, StatusLineHasNoBar)
{
    // A status line draws its text in the transfer colour on white, so the right edge stays white.
    m_view.FloodShowConnectAction(QStringLiteral("Name resolved 127.0.0.1"));
    const int w = m_view.image().width();
    EXPECT_GT(columnsWith(FloodView::transferColour().rgb(), 0, w / 2), 10);
    EXPECT_EQ(at(w - 2, 0), kWhite);
}

TEST_F(FloodViewTest, ProgressBarFollowsLargeAndEmptyTransfers)
{
    // 5 GiB does not fit the progress bar's int range, so the test compares value and maximum as a
    // ratio rather than in bytes.
    const double total = 5.0 * 1024 * 1024 * 1024;
    m_view.FloodDisplay(total, QStringLiteral("d"));
    m_view.ProgressBarValue(total / 2);
    const QProgressBar* bar = m_view.ProgressBar1();
    EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.5, 0.001);
    m_view.ProgressBarValue(total);
    EXPECT_EQ(bar->value(), bar->maximum());

    // FloodDisplay with a 0 total resets the bar to 0, and ProgressBarValue(0) under that total
    // then fills it to the maximum, like the 100% text of an empty file.
    m_view.FloodDisplay(0, QStringLiteral("d"));
    EXPECT_EQ(bar->value(), 0);
    double progress = 0;
    m_view.FloodUpdateTextPC(0, progress);
    m_view.ProgressBarValue(0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

} // namespace
