/*
 * Tests the USB device methods through their registered names, with arguments written as JSON. The
 * fixture swaps the system calls for a fake and points the device list at a temporary sysfs tree.
 * A test sets the fake's answers, calls a method, then checks both the result and the recorded
 * calls. Two tests use the real system calls: one opens a node missing from a fixture tree, the
 * other talks to a gadget and is skipped where there is none.
 */
#include "corvane_core/bindings/NativeBindingRegistry.h"
#include "corvane_core/support/Errors.h"
#include "corvane_core/tests/support/TestEnvironment.h"
#include "corvane_ui/devices/DeviceSyscalls.h"
#include "corvane_ui/devices/UsbDevices.h"
#include "corvane_ui/devices/tests/support/DeviceCalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <gtest/gtest.h>

namespace cv {
namespace {

// Records every call; answers what the test queues (a negative answer sets the queued errno).
class FakeSyscalls : public CVDeviceSyscalls {
public:
    // One recorded call. Bulk transfers fill endpoint, length, timeout and, for OUT, sent; other
    // ioctls fill interfaceNumber; open and close fill only what.
    struct Call {
        std::string what;
        unsigned long request = 0;
        std::uint32_t endpoint = 0;
        std::uint32_t length = 0;
        std::uint32_t timeout = 0;
        Bytes sent;
        std::uint32_t interfaceNumber = 0;
    };
    std::vector<Call> calls;
    std::vector<std::string> openedPaths;
    std::vector<int> openFlags;
    // Zero lets the call succeed. A set error stays in force for each later call until the test
    // changes it.
    int openError = 0;
    int ioctlError = 0;
    int bulkAnswer = -1; // -1: the length asked for
    // Copied into the buffer of IN transfers. It does not set the count answered, which comes from
    // bulkAnswer.
    Bytes reply;

    int open(const char* path, int flags) override
    {
        openedPaths.push_back(path);
        openFlags.push_back(flags);
        calls.push_back({ "open" });
        if (openError) {
            errno = openError;
            return -1;
        }
        // The first open answers 41, the second 42. Failed opens count too, since the path is
        // recorded before the error check.
        return 40 + static_cast<int>(openedPaths.size());
    }
    int ioctl(int fd, unsigned long request, void* argument) override
    {
        Call call { "ioctl", request };
        if (request == USBDEVFS_BULK) {
            auto* transfer = static_cast<usbdevfs_bulktransfer*>(argument);
            call.endpoint = transfer->ep;
            call.length = transfer->len;
            call.timeout = transfer->timeout;
            // Bit 0x80 of the endpoint is the direction: clear is OUT, set is IN. The bytes are
            // copied because the buffer belongs to the caller and may be gone when the test looks.
            if (!(transfer->ep & 0x80) && transfer->len)
                call.sent.assign(static_cast<std::uint8_t*>(transfer->data),
                    static_cast<std::uint8_t*>(transfer->data) + transfer->len);
            // The smaller of the two sizes is copied, so a long reply cannot run past the caller's
            // buffer.
            if ((transfer->ep & 0x80) && !reply.empty() && transfer->len)
                std::memcpy(transfer->data, reply.data(), std::min<std::size_t>(reply.size(), transfer->len));
        } else {
            // Reads the argument as a 32-bit interface number, which fits claim and release. A
            // request with another argument type needs a branch of its own.
            call.interfaceNumber = *static_cast<std::uint32_t*>(argument);
        }
        // Recorded before the error check, so a failed ioctl shows in calls as well.
        calls.push_back(call);
        if (ioctlError) {
            errno = ioctlError;
            return -1;
        }
        if (request != USBDEVFS_BULK)
            return 0;
        // With bulkAnswer at -1 a transfer of 3 bytes answers 3, as if all of it went through.
        return bulkAnswer >= 0 ? bulkAnswer : static_cast<int>(call.length);
    }
    int close(int fd) override
    {
        calls.push_back({ "close" });
        return 0;
    }
    // Counts bulk transfers, claims and releases alike, failed ones included; open and close are
    // left out.
    std::size_t ioctls() const
    {
        return std::count_if(calls.begin(), calls.end(), [](const Call& c) { return c.what == "ioctl"; });
    }
};

using testing::writeFixtureFile;

// The method called with arguments given as JSON text.
Value usbCall(const std::string& name, const std::string& arguments)
{
    return testing::callDeviceMethod(name, parseValue(arguments));
}

std::string usbFailure(const std::string& name, const std::string& arguments)
{
    return testing::deviceMethodFailure(name, parseValue(arguments));
}

// Gives each test a registry holding only the USB methods, a fresh fake and an empty sysfs
// directory. The registry and the system calls are shared by the whole process, so both are put
// back afterwards.
class UsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NativeBindingRegistry::instance().clearForTesting();
        setDeviceSyscallsForTesting(m_fake);
        registerUsbDeviceList(defaultBindingRegistrar(), m_sysfs.path());
        registerUsbBindings();
    }
    void TearDown() override
    {
        // Done while the fake is still installed, so that any system call the reset makes cannot
        // reach a real descriptor numbered 41.
        resetUsbHandlesForTesting();
        setDeviceSyscallsForTesting(nullptr);
        NativeBindingRegistry::instance().clearForTesting();
    }
    std::int64_t open() { return usbCall("device.usb.open", R"({"bus":1,"address":4})").get<std::int64_t>(); }

    std::shared_ptr<FakeSyscalls> m_fake = std::make_shared<FakeSyscalls>();
    testing::TemporaryDirectory m_sysfs { "cv-usb-sysfs" };
};

// Each directory shows one rule of the listing: both ids must be readable hex, while the other
// facts are left out when blank or malformed. The result is sorted by path, so 1-1 comes before
// usb1 although it is written later.
TEST_F(UsbTest, ListsDevicesFromSysfsSortedWithTheirOptionalFacts)
{
    std::string root = m_sysfs.path();
    writeFixtureFile(root + "/usb1/idVendor", "1d6b\n");
    writeFixtureFile(root + "/usb1/idProduct", "0002\n");
    writeFixtureFile(root + "/usb1/busnum", "1\n");
    writeFixtureFile(root + "/usb1/devnum", "1\n");
    writeFixtureFile(root + "/usb1/manufacturer", "Linux Foundation\n");
    // Upper-case hex is accepted: 0BDA is 3034, and 8153 below is 33107.
    writeFixtureFile(root + "/1-1/idVendor", "0BDA\n");
    writeFixtureFile(root + "/1-1/idProduct", "8153\n");
    writeFixtureFile(root + "/1-1/product", "  USB Ethernet \n");
    // Blank after trimming, so the expected entry has no serial.
    writeFixtureFile(root + "/1-1/serial", "\n");
    writeFixtureFile(root + "/1-1/busnum", "1");
    // Not a number, so the address is left out while the device stays listed.
    writeFixtureFile(root + "/1-1/devnum", "x4");
    // Has both ids, yet the colon in its name marks an interface of 1-1, not a device, and it is
    // not listed.
    writeFixtureFile(root + "/1-1:1.0/idVendor", "0bda\n");
    writeFixtureFile(root + "/1-1:1.0/idProduct", "8153\n");
    writeFixtureFile(root + "/1-2/idProduct", "0001\n");
    writeFixtureFile(root + "/1-3/idVendor", "zz\n");
    writeFixtureFile(root + "/1-3/idProduct", "0001\n");
    std::filesystem::create_directories(root + "/1-4/idVendor"); // unreadable: counts as absent
    writeFixtureFile(root + "/1-4/idProduct", "0001\n");

    EXPECT_EQ(usbCall("device.usb.devices", "{}"), parseValue(R"([
        {"path":"1-1","vendorId":3034,"productId":33107,"product":"USB Ethernet","bus":1},
        {"path":"usb1","vendorId":7531,"productId":2,"manufacturer":"Linux Foundation","bus":1,"address":1}])"));
    // A missing root gives an empty list instead of an exception.
    EXPECT_TRUE(listUsbDevices(root + "/missing").empty());
}

TEST_F(UsbTest, OpenNamesTheNodeWithCloseOnExec)
{
    EXPECT_EQ(usbDevicePath(1, 4), "/dev/bus/usb/001/004");
    // Numbers are padded to three digits but never cut: 12 becomes 012 and 1234 stays whole.
    EXPECT_EQ(usbDevicePath(12, 1234), "/dev/bus/usb/012/1234");
    EXPECT_EQ(open(), 1);
    // An address given as text is read as 0, not 7, so the second path ends in 000.
    EXPECT_EQ(usbCall("device.usb.open", R"({"bus":2,"address":"7"})"), 2);
    EXPECT_EQ(m_fake->openedPaths, (std::vector<std::string> { "/dev/bus/usb/001/004", "/dev/bus/usb/002/000" }));
    EXPECT_EQ(m_fake->openFlags[0], O_RDWR | O_CLOEXEC);
}

TEST_F(UsbTest, ErrorSentencesNameThePath)
{
    const std::string path = "/dev/bus/usb/001/004";
    struct Case {
        int error;
        std::string expected;
    };
    // The expected texts are only beginnings; the permission and busy sentences go on after them.
    const Case cases[] = {
        { ENOENT, "There is no device at " + path + " any more." },
        { ENODEV, "There is no device at " + path + " any more." },
        { EACCES, "No permission to open " + path + ". The device node belongs to root" },
        { EBUSY, "A kernel driver already holds that interface on " + path + " -- usbhid" },
        { EPIPE, "The device stalled the endpoint on " + path + "." },
        { ETIMEDOUT, "The device at " + path + " did not answer in time." },
        { EIO, "The transfer on " + path + " failed (errno 5)." },
    };
    for (const Case& c : cases) {
        m_fake->openError = c.error;
        std::string text = usbFailure("device.usb.open", R"({"bus":1,"address":4})");
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(text.rfind("Bad state: " + c.expected, 0), 0u) << text;
        EXPECT_EQ(usbErrorText(c.error, path).rfind(c.expected, 0), 0u);
    }
    // The open has to succeed first, as the remaining cases need a handle whose ioctls then fail.
    m_fake->openError = 0;
    std::int64_t handle = open();
    m_fake->ioctlError = ETIMEDOUT;
    // No endpoint is given and the call still reaches the transfer, so the argument is optional.
    // The handle remembers its path for the message.
    EXPECT_EQ(usbFailure("device.usb.read", R"({"handle":)" + std::to_string(handle) + "}"),
        "Bad state: " + usbErrorText(ETIMEDOUT, path));
    m_fake->ioctlError = EBUSY;
    EXPECT_EQ(usbFailure("device.usb.claim", R"({"handle":)" + std::to_string(handle) + R"(,"interface":1})"),
        "Bad state: " + usbErrorText(EBUSY, path));
}

TEST_F(UsbTest, TransfersSetTheEndpointDirectionAndMaskBytes)
{
    std::string handle = std::to_string(open());
    m_fake->reply = Bytes(10, 7);
    m_fake->bulkAnswer = 10;
    // Endpoint 2 becomes 0x82 because a read sets the IN bit. The 512 bytes and 1000 ms checked
    // below are the defaults, and the result is cut to the 10 bytes the fake answered.
    Value read = usbCall("device.usb.read", R"({"handle":)" + handle + R"(,"endpoint":2})");
    EXPECT_EQ(read, bytesValue(Bytes(10, 7)));
    EXPECT_EQ(m_fake->calls.back().endpoint, 0x82u);
    EXPECT_EQ(m_fake->calls.back().length, 512u);
    EXPECT_EQ(m_fake->calls.back().timeout, 1000u);

    // 129 is 0x81 and already carries the IN bit, so it goes through unchanged.
    usbCall("device.usb.read", R"({"handle":)" + handle + R"(,"endpoint":129,"max":4,"timeoutMs":250})");
    EXPECT_EQ(m_fake->calls.back().endpoint, 0x81u);
    EXPECT_EQ(m_fake->calls.back().length, 4u);
    EXPECT_EQ(m_fake->calls.back().timeout, 250u);

    // Back to answering the full length, so the writes below report the bytes they were given.
    m_fake->bulkAnswer = -1;
    EXPECT_EQ(usbCall("device.usb.write", R"({"handle":)" + handle + R"(,"endpoint":2,"bytes":[1,2,300]})"), 3);
    EXPECT_EQ(m_fake->calls.back().endpoint, 2u);
    // Numbers keep only their low eight bits: 300 - 256 = 44.
    EXPECT_EQ(m_fake->calls.back().sent, (Bytes { 1, 2, 44 }));
    // The bytes a read answers go back as they are; another shape is refused before any transfer.
    Value binary { { "handle", parseValue(handle) }, { "endpoint", 2 }, { "bytes", bytesValue({ 9, 0, 255 }) } };
    EXPECT_EQ(testing::callDeviceMethod("device.usb.write", binary), 3);
    EXPECT_EQ(m_fake->calls.back().sent, (Bytes { 9, 0, 255 }));
    std::size_t transfers = m_fake->calls.size();
    EXPECT_EQ(usbFailure("device.usb.write", R"({"handle":)" + handle + R"(,"endpoint":2,"bytes":"9"})").rfind("Invalid argument (bytes): ", 0), 0u);
    // An unchanged count shows that the refused bytes never reached an ioctl.
    EXPECT_EQ(m_fake->calls.size(), transfers);
    // Without bytes a transfer is still made: the length of 0 checked next can only come from a
    // new call, as the last one carried 3 bytes.
    EXPECT_EQ(usbCall("device.usb.write", R"({"handle":)" + handle + R"(,"endpoint":1})"), 0);
    EXPECT_EQ(m_fake->calls.back().length, 0u);

    EXPECT_EQ(usbCall("device.usb.read", R"({"handle":)" + handle + R"(,"endpoint":1,"max":0})"), bytesValue({}));
}

TEST_F(UsbTest, BoundsAreCheckedBeforeAnyIoctl)
{
    std::string handle = std::to_string(open());
    struct Case {
        const char* method;
        std::string arguments;
        std::string expected;
    };
    // Values just outside or well beyond each range. The last case is in range, but 129 is 0x81,
    // an IN endpoint that cannot be written to.
    const Case cases[] = {
        { "device.usb.read", R"({"timeoutMs":0})", "Invalid argument (timeoutMs): Must be from 1 to 60000: 0" },
        { "device.usb.write", R"({"timeoutMs":60001})", "Invalid argument (timeoutMs): Must be from 1 to 60000: 60001" },
        { "device.usb.read", R"({"timeoutMs":-1})", "Invalid argument (timeoutMs)" },
        { "device.usb.read", R"({"max":-1})", "Invalid argument (max): Must be from 0 to 1048576: -1" },
        { "device.usb.read", R"({"max":2097152})", "Invalid argument (max)" },
        { "device.usb.read", R"({"endpoint":256})", "Invalid argument (endpoint)" },
        { "device.usb.write", R"({"endpoint":-2})", "Invalid argument (endpoint)" },
        { "device.usb.write", R"({"endpoint":129,"bytes":[1]})",
            "Bad state: Endpoint 0x81 is an IN endpoint; a write needs an OUT endpoint." },
    };
    for (const Case& c : cases) {
        std::string arguments = c.arguments;
        // Puts the handle right after the opening brace, so {"max":-1} becomes
        // {"handle":1,"max":-1}. The trailing comma needs each case to bring at least one
        // argument.
        arguments.insert(1, "\"handle\":" + handle + ",");
        std::string text = usbFailure(c.method, arguments);
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.arguments << ": " << text;
    }
    // The handle was open throughout, so each refusal came from the argument checks and not from a
    // missing device.
    EXPECT_EQ(m_fake->ioctls(), 0u);
}

TEST_F(UsbTest, CloseReleasesClaimsAndHandleNumbersAreNeverReused)
{
    std::int64_t first = open();
    std::string handle = std::to_string(first);
    EXPECT_EQ(usbCall("device.usb.claim", R"({"handle":)" + handle + R"(,"interface":0})"), true);
    EXPECT_EQ(usbCall("device.usb.claim", R"({"handle":)" + handle + R"(,"interface":2})"), true);
    // Drops the open and the two claims, so that index 0 below is the first call made by close.
    m_fake->calls.clear();
    m_fake->ioctlError = EINVAL; // a failed release is passed over
    EXPECT_EQ(usbCall("device.usb.close", R"({"handle":)" + handle + "}"), true);
    // ASSERT stops the test here on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(m_fake->calls.size(), 3u);
    EXPECT_EQ(m_fake->calls[0].request, static_cast<unsigned long>(USBDEVFS_RELEASEINTERFACE));
    EXPECT_EQ(m_fake->calls[0].interfaceNumber, 0u);
    EXPECT_EQ(m_fake->calls[1].interfaceNumber, 2u);
    EXPECT_EQ(m_fake->calls[2].what, "close");

    // Closing a closed handle answers true again and makes no further system call.
    EXPECT_EQ(usbCall("device.usb.close", R"({"handle":)" + handle + "}"), true);
    EXPECT_EQ(m_fake->calls.size(), 3u);
    for (const char* method : { "device.usb.read", "device.usb.write", "device.usb.claim" })
        EXPECT_EQ(usbFailure(method, R"({"handle":)" + handle + "}"),
            "Bad state: USB handle " + handle
                + " is not open. It was closed, or the device was unplugged and the handle released with it.");
    // The next open gets a new number, so a stale handle cannot come to mean another device. The
    // EINVAL still set affects only ioctls.
    EXPECT_EQ(open(), first + 1);
}

TEST_F(UsbTest, RealOpenOfAMissingNodeInAFixtureTree)
{
    // Removes the fake that SetUp installed, so the open below reaches the kernel.
    setDeviceSyscallsForTesting(nullptr);
    testing::TemporaryDirectory dev("cv-usb-dev");
    std::filesystem::create_directories(dev.path() + "/bus/usb/001");
    // Registers again over SetUp's methods, now with the temporary directory in place of /dev. The
    // bus directory exists and node 009 does not, which gives ENOENT.
    registerUsbBindings(defaultBindingRegistrar(), dev.path());
    EXPECT_EQ(usbFailure("device.usb.open", R"({"bus":1,"address":9})"),
        "Bad state: " + usbErrorText(ENOENT, dev.path() + "/bus/usb/001/009"));
}

// Needs a kernel with dummy_hcd and the zero gadget loaded (a bulk source and sink).
TEST(UsbGadget, BulkTransfersAgainstTheZeroGadget)
{
    // The loop does not stop at a match, so the last matching device is used.
    std::optional<CVUsbDeviceInfo> gadget;
    for (const CVUsbDeviceInfo& device : listUsbDevices())
        if (device.vendorId == 0x0525 && device.productId == 0xa4a0)
            gadget = device;
    // Bus and address are optional facts of a listed device, and both are needed to name its node.
    if (!gadget || !gadget->bus || !gadget->address)
        GTEST_SKIP() << "no zero gadget: this kernel has no USB stack with dummy_hcd and g_zero";
    // This test has no fixture, so it registers the methods itself and clears the shared state at
    // its end.
    NativeBindingRegistry::instance().clearForTesting();
    registerUsbBindings();
    Value handle = usbCall("device.usb.open",
        Value { { "bus", *gadget->bus }, { "address", *gadget->address } }.dump());
    std::string h = std::to_string(handle.get<std::int64_t>());
    EXPECT_EQ(usbCall("device.usb.claim", R"({"handle":)" + h + "}"), true);
    EXPECT_EQ(usbCall("device.usb.write", R"({"handle":)" + h + R"(,"endpoint":2,"bytes":[0,0,0,0]})"), 4);
    EXPECT_FALSE(usbCall("device.usb.read", R"({"handle":)" + h + R"(,"endpoint":1,"max":64})").get_binary().empty());
    EXPECT_EQ(usbCall("device.usb.close", R"({"handle":)" + h + "}"), true);
    resetUsbHandlesForTesting();
    NativeBindingRegistry::instance().clearForTesting();
}

} // namespace
} // namespace cv
