#pragma once

// What the FTP client draws on: the progress box and bar of an update window,
// or the lines quarno-cli prints. The client calls these on its own thread.

#include <QString>

namespace quarno::ftp {

class ProgressView {
public:
    virtual ~ProgressView() = default;

    // Prepares the box for a transfer of total bytes (0 for an empty file or
    // an unknown size) and keeps message as the flood message.
    virtual void FloodDisplay(double total, const QString& message) = 0;
    // Redraws the box with progress of total; does nothing when progress is
    // above total. May lower progress to the box's scale width.
    virtual void FloodUpdateTextPC(double total, double& progress) = 0;
    // The result line of one transfer: "Transfer of FILE completed
    // successfully." or "Transfer of FILE failed.".
    virtual void FloodShowTransferResult(bool success, const QString& file) = 0;
    // A status line (connection events).
    virtual void FloodShowConnectAction(const QString& message) = 0;
    // ProgressBar1's value, already limited to the total.
    virtual void ProgressBarValue(double value) = 0;
};

} // namespace quarno::ftp
