#include "usbboard/CtlUsb.h"
#include "usbboard/LibusbKit.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace quarno;

namespace {

// No board is plugged into the machines the tests run on: what can be
// checked is that the kit starts, watches, finds nothing and shuts down
// without leaks (the sanitizer build checks the last).
TEST(LibusbKit, StartsWatchesAndStopsWithoutABoard)
{
    auto kit = usb::makeLibusbKit();
    int collegati = 0;
    QObject::connect(kit.get(), &usb::UsbKit::attached, [&](int, quint16) { ++collegati; });
    const usb::Status stato = kit->start();
    if (stato == usb::ErrorNotSupported)
        GTEST_SKIP() << "libusb without hotplug here";
    ASSERT_EQ(stato, usb::Ok);
    QCoreApplication::processEvents();
    EXPECT_EQ(collegati, 0);

    std::array<std::uint8_t, 5> dati{};
    std::uint32_t n = 99;
    EXPECT_EQ(kit->open(1, 0, 0), usb::ErrorNoDevice);
    EXPECT_EQ(kit->bulkWrite(1, usb::kPipeOut, dati, &n, 10), usb::ErrorNoDevice);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(kit->bulkRead(1, usb::kPipeIn, dati, &n, 10), usb::ErrorNoDevice);
    kit->close(1);
    kit->stop();
    kit->stop();
    // Started again after a stop, and left to the destructor.
    EXPECT_EQ(kit->start(), usb::Ok);
}

TEST(LibusbKit, TheControlOnRealUsbHoldsNoBoard)
{
    CtlUsb ctl;
    qint32 driver = 0;
    const qint32 stato = ctl.Initialize(driver);
    if (stato == usb::ErrorNotSupported)
        GTEST_SKIP() << "libusb without hotplug here";
    ASSERT_EQ(stato, usb::Ok);
    EXPECT_GT(driver, 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ctl.StatoConnessione());
    EXPECT_EQ(ctl.GetHandle(), 0);
    qint32 risultato = usb::Ok;
    ctl.ComandoMicro(risultato, 13, 0);
    EXPECT_EQ(risultato, usb::ErrorNoDevice);
    ctl.Termina(driver);
    EXPECT_EQ(ctl.GetDriver(), 0);
}

} // namespace
