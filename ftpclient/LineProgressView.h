#pragma once

// The progress view of the command line: one line per status event, a
// percentage line every ten per cent, and the result line.

#include "ProgressView.h"

#include <functional>

namespace quarno::ftp {

class LineProgressView : public ProgressView {
public:
    explicit LineProgressView(std::function<void(const QString&)> sink);

    void FloodDisplay(double total, const QString& message) override;
    void FloodUpdateTextPC(double total, double& progress) override;
    void FloodShowTransferResult(bool success, const QString& file) override;
    void FloodShowConnectAction(const QString& message) override;
    void ProgressBarValue(double value) override;

private:
    std::function<void(const QString&)> m_sink;
    QString m_message;
    int m_lastPercent = -1;
};

} // namespace quarno::ftp
