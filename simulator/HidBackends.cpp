/*
 * Picks the HID backend. It is hidapi when Simulate is empty; otherwise it is a simulated
 * programmer plugged in only for "hid", so other simulated devices see a bus without it.
 */
#include "HidBackends.h"

#include "SimulatedHidProgrammer.h"
#include "programmer/HidapiBackend.h"

#include <QDir>

namespace quarno::sim {

std::unique_ptr<HidBackend> hidBackendFor(const Settings& settings, const QString& programFolder)
{
    if (settings.simulate.isEmpty())
        return std::make_unique<HidapiBackend>();
    auto sim = std::make_unique<SimulatedHidProgrammer>();
    sim->setPlugged(settings.simulate == QLatin1String("hid"));
    // Without a program folder the simulated remote is never saved.
    if (!programFolder.isEmpty())
        sim->saveRemoteTo(QDir(programFolder).filePath(QLatin1String(kSimulatedFlashFile)),
                          QDir(programFolder).filePath(QLatin1String(kSimulatedFusesFile)));
    return sim;
}

} // namespace quarno::sim
