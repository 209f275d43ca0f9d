#include "HidBackends.h"

#include "SimulatedHidProgrammer.h"
#include "programmer/HidapiBackend.h"

namespace quarno::sim {

std::unique_ptr<HidBackend> hidBackendFor(const Settings& settings)
{
    if (settings.simulate.isEmpty())
        return std::make_unique<HidapiBackend>();
    auto sim = std::make_unique<SimulatedHidProgrammer>();
    sim->setPlugged(settings.simulate == QLatin1String("hid"));
    return sim;
}

} // namespace quarno::sim
