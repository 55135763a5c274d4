// The port listing over a sysfs and /dev tree built in a temporary directory, laid out as the
// kernel lays out a USB serial adapter, an ACM modem, UARTs with and without a chip behind them,
// and ttys that are no ports at all.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SerialPortList.h"
#include "SerialPortListOrder.h"

namespace fs = std::filesystem;

namespace {

class FakeTree {
  public:
    FakeTree() {
        fs::create_directories(root / "sys" / "class" / "tty");
        fs::create_directories(root / "dev" / "serial" / "by-id");
    }

    fs::path sys() const { return root / "sys"; }
    fs::path dev() const { return root / "dev"; }

    void file(const fs::path& path, const std::string& text) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text << "\n";
    }
    // A relative link, as sysfs makes them, so the tree can live anywhere.
    void link(const fs::path& at, const fs::path& target) const {
        fs::create_directories(at.parent_path());
        fs::create_symlink(fs::relative(target, at.parent_path()), at);
    }
    void driver(const fs::path& device, const std::string& name) const {
        const fs::path drv = sys() / "bus" / "drivers" / name;
        fs::create_directories(drv);
        link(device / "driver", drv);
    }
    // The tty class entry for a tty whose node sits under `parent`; `device` is what its
    // device link points at (none for a virtual tty).
    fs::path tty(const std::string& name, const fs::path& parent, const fs::path& device) const {
        const fs::path node = parent / "tty" / name;
        fs::create_directories(node);
        file(node / "dev", "188:0");
        if (!device.empty()) {
            link(node / "device", device);
        }
        link(sys() / "class" / "tty" / name, node);
        return node;
    }
    void usbDevice(const fs::path& at, const std::string& vendor, const std::string& product,
                   const std::string& productName, const std::string& manufacturer,
                   const std::string& serial) const {
        file(at / "idVendor", vendor);
        file(at / "idProduct", product);
        if (!productName.empty()) {
            file(at / "product", productName);
        }
        if (!manufacturer.empty()) {
            file(at / "manufacturer", manufacturer);
        }
        if (!serial.empty()) {
            file(at / "serial", serial);
        }
    }

  private:
    ScratchFolder scratch_{"serialport-list"};

  public:
    const fs::path root = scratch_.path();
};

struct Expected {
    std::string tty;
    std::string description;
    std::string byId;  // the link's name under dev/serial/by-id, or empty
    bool usb;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::string manufacturer;
    std::string serialNumber;
};

TEST(SerialPortList, ListsRealPortsWithTheirIdentityInNameOrder) {
    FakeTree t;
    const fs::path usb = t.sys() / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1";

    // An FTDI adapter: usb-serial port device under the interface under the USB device.
    const fs::path ftdi = usb / "1-2";
    t.usbDevice(ftdi, "0403", "6001", "FT232R USB UART", "FTDI", "A50285BI");
    const fs::path ftdiPort = ftdi / "1-2:1.0" / "ttyUSB0";
    fs::create_directories(ftdiPort);
    t.driver(ftdiPort, "ftdi_sio");
    t.tty("ttyUSB0", ftdiPort, ftdiPort);
    t.link(t.dev() / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
           t.dev() / "ttyUSB0");

    // A second adapter without a serial number or product string, and no by-id link.
    const fs::path ch = usb / "1-4";
    t.usbDevice(ch, "1a86", "7523", "", "", "");
    const fs::path chPort = ch / "1-4:1.0" / "ttyUSB1";
    fs::create_directories(chPort);
    t.driver(chPort, "ch341-uart");
    t.tty("ttyUSB1", chPort, chPort);

    // An ACM board: the tty sits right under the interface.
    const fs::path uno = usb / "1-3";
    t.usbDevice(uno, "2341", "0043", "Arduino Uno", "Arduino (www.arduino.cc)", "8573531303");
    const fs::path unoIf = uno / "1-3:1.0";
    fs::create_directories(unoIf);
    t.driver(unoIf, "cdc_acm");
    t.tty("ttyACM0", unoIf, unoIf);
    t.link(t.dev() / "serial" / "by-id" / "usb-Arduino_Uno_8573531303-if00", t.dev() / "ttyACM0");

    // UARTs: two with a chip found (type 4, a 16550A), one of a type without a name here, and
    // empty legacy slots (type 0).
    const fs::path pnp = t.sys() / "devices" / "pnp0";
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"ttyS0", "4"}, {"ttyS1", "0"}, {"ttyS2", "4"}, {"ttyS3", "0"}, {"ttyS10", "17"}}) {
        const fs::path chip = pnp / ("00:0" + name.substr(4));
        fs::create_directories(chip);
        t.driver(chip, "serial");
        t.file(t.tty(name, chip, chip) / "type", type);
    }

    // Virtual ttys: no device behind them.
    const fs::path virt = t.sys() / "devices" / "virtual";
    t.tty("tty0", virt, {});
    t.tty("ptmx", virt, {});
    t.tty("console", virt, {});
    // A by-id link to a tty that is not there, and one that is not a link.
    t.link(t.dev() / "serial" / "by-id" / "usb-gone-if00", t.dev() / "ttyUSB9");
    t.file(t.dev() / "serial" / "by-id" / "README", "not a link");

    const std::vector<Expected> want = {
        {"ttyACM0", "Arduino Uno", "usb-Arduino_Uno_8573531303-if00", true, 0x2341, 0x0043,
         "Arduino (www.arduino.cc)", "8573531303"},
        {"ttyS0", "16550A UART", "", false, 0, 0, "", ""},
        {"ttyS2", "16550A UART", "", false, 0, 0, "", ""},
        {"ttyS10", "UART type 17", "", false, 0, 0, "", ""},
        {"ttyUSB0", "FT232R USB UART", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", true, 0x0403,
         0x6001, "FTDI", "A50285BI"},
        {"ttyUSB1", "ch341-uart", "", true, 0x1a86, 0x7523, "", ""},
    };
    const auto got = listSerialPorts(t.sys().string(), t.dev().string());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const Expected& w = want[i];
        const SerialPortInfo& g = got[i];
        SCOPED_TRACE(w.tty);
        EXPECT_EQ(g.name, (t.dev() / w.tty).string());
        EXPECT_EQ(g.description, w.description);
        EXPECT_EQ(g.byId, w.byId.empty() ? "" : (t.dev() / "serial" / "by-id" / w.byId).string());
        EXPECT_EQ(g.usb, w.usb);
        EXPECT_EQ(g.vendorId, w.vendorId);
        EXPECT_EQ(g.productId, w.productId);
        EXPECT_EQ(g.manufacturer, w.manufacturer);
        EXPECT_EQ(g.serialNumber, w.serialNumber);
    }
}

TEST(SerialPortList, TreeWithoutTtysListsNothing) {
    FakeTree t;
    EXPECT_TRUE(listSerialPorts(t.sys().string(), t.dev().string()).empty());
    EXPECT_TRUE(listSerialPorts((t.root / "none").string(), (t.root / "none").string()).empty());
}

TEST(SerialPortList, ThisMachinesPortsAreCharacterDevices) {
    for (const SerialPortInfo& port : listSerialPorts()) {
        struct stat st {};
        ASSERT_EQ(stat(port.name.c_str(), &st), 0) << port.name;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << port.name;
        EXPECT_FALSE(port.description.empty()) << port.name;
    }
}

TEST(SerialPortList, NamesOrderByTheirNumber) {
    const std::vector<std::pair<std::string, std::string>> before = {
        {"COM2", "COM10"},     {"COM9", "COM10"},    {"ttyS2", "ttyS10"},
        {"ttyACM0", "ttyS0"},  {"ttyS0", "ttyUSB0"}, {"/dev/ttyS3", "/dev/ttyS12"},
        {"ttyUSB", "ttyUSB0"}, {"COM01", "COM1"},    {"COM1", "COM2"},
    };
    for (const auto& [a, b] : before) {
        EXPECT_TRUE(comm::portNameBefore(a, b)) << a << " before " << b;
        EXPECT_FALSE(comm::portNameBefore(b, a)) << b << " not before " << a;
    }
    EXPECT_FALSE(comm::portNameBefore("COM3", "COM3"));
}

}  // namespace
