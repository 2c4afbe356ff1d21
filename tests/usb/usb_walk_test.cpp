// Copyright (C) 2026 The tamrix4 driver authors
// SPDX-License-Identifier: GPL-2.0-or-later WITH SANE-exception
//
// The USB walk against the real libusb and fake devices made with umockdev. Each device
// node gets an ioctl handler that answers control transfers for string descriptors (or
// stalls them) and counts every request, so a device the walk must not touch can be told
// apart from one it opened. Runs under umockdev-wrapper.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>

#include "enumdev.h"
#include "modelenum.h"

namespace {

// Checks which scanners enum_my_usb_scanner() puts into the global available_scanner_list when
// libusb sees only the devices of a umockdev test bed. Plug() turns each FakeDevice into a text
// record, ties handle_ioctl() and a NodeState to its node and then takes libusb's list, so it must
// come before Walk(), which passes that list and the models on. Requests on a node end up in
// handle_ioctl(), which answers from the NodeState and counts them. The tests then look at the
// global list, often through FindByPort(), and at the counts through Requests().
const unsigned short kMaker = SCANNER_USB_VENDOR_ID;
const unsigned short kOtherVendor = 0x1d6b;

// One fake device on the bus.
struct FakeDevice {
    int bus;
    std::string port_path; // last part of the sysfs path: "1-4", "1-3.2"
    int devnum;
    unsigned short vendor;
    unsigned short product;
    std::string manufacturer; // empty: the manufacturer string request stalls
    // False leaves the configuration out of the record and puts a count of 0 into the device
    // descriptor, so there is none to read.
    bool with_configuration = true;
};

// What the handler of one device node answers, and how often it was asked.
struct NodeState {
    std::string manufacturer;
    // Counts every ioctl on the node, answered or not. It is atomic so that the handler and the
    // test may run on different threads.
    std::atomic<int> requests{0};
    std::mutex lock;
    std::deque<UMockdevIoctlData *> reaped; // completed URBs, waiting for REAPURB
};

std::string hex(const std::vector<unsigned char> &bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The device's record in umockdev's text format: sysfs path, device node, properties,
// attributes and the binary descriptors (device descriptor and one whole configuration).
std::string device_record(const FakeDevice &d) {
    // Vendor and product go in low byte first, as USB requires: 0x1001 becomes 01 10. The last
    // byte is the number of configurations and must agree with the block added below.
    std::vector<unsigned char> desc = {0x12,
                                       0x01,
                                       0x00,
                                       0x02,
                                       0x00,
                                       0x00,
                                       0x00,
                                       0x40,
                                       static_cast<unsigned char>(d.vendor & 0xff),
                                       static_cast<unsigned char>(d.vendor >> 8),
                                       static_cast<unsigned char>(d.product & 0xff),
                                       static_cast<unsigned char>(d.product >> 8),
                                       0x00,
                                       0x01,
                                       0x01 /* iManufacturer */,
                                       0x00,
                                       0x00,
                                       static_cast<unsigned char>(d.with_configuration ? 1 : 0)};
    if (d.with_configuration) {
        const unsigned char config[] = {0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
                                        0x09, 0x04, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00};
        desc.insert(desc.end(), config, config + sizeof config);
    }
    char node[64];
    snprintf(node, sizeof node, "bus/usb/%03d/%03d", d.bus, d.devnum);
    char text[2048];
    // The attribute lines carry a backslash and an n before the real line feed, because umockdev's
    // format writes the newline inside a sysfs value that way. The descriptors form one hex
    // string: 36 bytes or 72 digits with a configuration, 18 bytes or 36 digits without.
    snprintf(text, sizeof text,
             "P: /devices/pci0000:00/0000:00:14.0/usb%d/%s\n"
             "N: %s\n"
             "E: DEVNAME=/dev/%s\n"
             "E: DEVTYPE=usb_device\n"
             "E: SUBSYSTEM=usb\n"
             "E: BUSNUM=%03d\n"
             "E: DEVNUM=%03d\n"
             "A: busnum=%d\\n\n"
             "A: devnum=%d\\n\n"
             "A: idVendor=%04x\\n\n"
             "A: idProduct=%04x\\n\n"
             "A: speed=480\\n\n"
             "A: bConfigurationValue=%s\\n\n"
             "H: descriptors=%s\n\n",
             d.bus, d.port_path.c_str(), node, node, d.bus, d.devnum, d.bus, d.devnum, d.vendor, d.product,
             d.with_configuration ? "1" : "", hex(desc).c_str());
    return text;
}

// Answer to a GET_DESCRIPTOR(string) request: the language list at index 0, the
// manufacturer at index 1; an empty result means "stall".
std::vector<unsigned char> string_descriptor(const NodeState &st, int index) {
    // Answered even when there is no manufacturer, so that it is the request for the text itself
    // that stalls.
    if (index == 0)
        return {4, 3, 0x09, 0x04};
    if (index != 1 || st.manufacturer.empty())
        return {};
    // Each character takes two bytes of UTF-16, low byte first, after a header of two: the 14
    // characters of "Tamrix Imaging" give 2 + 28 = 30 bytes. The length has to fit one byte, so
    // 126 characters, 254 bytes, are the most a text can have here.
    std::vector<unsigned char> out = {static_cast<unsigned char>(2 + 2 * st.manufacturer.size()), 3};
    for (char c : st.manufacturer) {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }
    return out;
}

// The ioctl argument is the caller's pointer; resolve() maps the memory behind it.
gboolean handle_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer user) {
    // Plays the kernel's side of usbfs. A transfer takes two calls: SUBMITURB fills in the result
    // at once and queues the URB, and a later REAPURB hands it back. Each request handled here is
    // completed exactly once before TRUE is returned; others return FALSE but have been counted.
    NodeState *st = static_cast<NodeState *>(user);
    st->requests++;
    gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    GError *error = nullptr;

    if (request == USBDEVFS_GET_CAPABILITIES) {
        // A zero mask offers libusb none of the optional usbfs features.
        UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
        if (caps)
            memset(caps->data, 0, sizeof(uint32_t));
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, caps ? 0 : -1, caps ? 0 : EFAULT);
        return TRUE;
    }
    if (request == USBDEVFS_SUBMITURB) {
        UMockdevIoctlData *urb_data =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_urb), &error);
        struct usbdevfs_urb *urb =
            urb_data ? reinterpret_cast<struct usbdevfs_urb *>(urb_data->data) : nullptr;
        // The URB holds a pointer of its own, so its buffer needs a second resolve step. A control
        // transfer starts with a setup packet of 8 bytes; a shorter buffer is not resolved and the
        // submission fails with EINVAL.
        UMockdevIoctlData *buffer =
            urb && urb->buffer_length >= 8
                ? umockdev_ioctl_data_resolve(urb_data, offsetof(struct usbdevfs_urb, buffer),
                                              static_cast<gsize>(urb->buffer_length), &error)
                : nullptr;
        g_clear_error(&error);
        if (!buffer) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        const unsigned char *setup = buffer->data;
        // The length asked for stands in bytes 6 and 7 of the setup packet, low byte first: ff 00
        // is 255.
        int length = setup[6] | (setup[7] << 8);
        std::vector<unsigned char> answer;
        // Matches a standard read from the device (0x80), GET_DESCRIPTOR (6), for a string (type 3
        // in byte 3), with the string index in byte 2. Any other URB leaves the answer empty and
        // stalls.
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL && setup[0] == 0x80 && setup[1] == 6 && setup[3] == 3)
            answer = string_descriptor(*st, setup[2]);
        if (answer.empty()) {
            // A stall is a result of the transfer, so it goes into the URB's status while the
            // submit call itself succeeds. The caller learns of it when it reaps the URB.
            urb->status = -EPIPE;
            urb->actual_length = 0;
        } else {
            // The answer is cut to the length asked for and to the room behind the setup packet.
            // With 30 bytes to send, a length of 255 and a buffer of 263, n is min(30, min(255,
            // 255)) = 30.
            int n = std::min<int>(static_cast<int>(answer.size()), std::min(length, urb->buffer_length - 8));
            memcpy(buffer->data + 8, answer.data(), static_cast<size_t>(n));
            urb->status = 0;
            urb->actual_length = n;
        }
        {
            std::lock_guard<std::mutex> g(st->lock);
            // The extra reference keeps the URB's data alive after this call, until it is reaped
            // or TearDown() drops it.
            st->reaped.push_back(umockdev_ioctl_data_ref(urb_data));
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        UMockdevIoctlData *urb = nullptr;
        {
            std::lock_guard<std::mutex> g(st->lock);
            if (!st->reaped.empty()) {
                urb = st->reaped.front();
                st->reaped.pop_front();
            }
        }
        if (!urb) {
            // EAGAIN says that no URB has completed yet, which is different from a failed
            // transfer.
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        // The argument is the address of a pointer, which receives the address of the finished
        // URB; by it the caller finds the transfer it belongs to.
        UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), &error);
        g_clear_error(&error);
        if (slot)
            umockdev_ioctl_data_set_ptr(slot, 0, urb);
        // Gives up the reference taken at submission, now that the pointer has been written.
        umockdev_ioctl_data_unref(urb);
        umockdev_ioctl_client_complete(client, slot ? 0 : -1, slot ? 0 : EFAULT);
        return TRUE;
    }
    return FALSE;
}

// Supported-model list built from model lines.
struct ModelList {
    sd_list *list = init_support_devices_list();
    explicit ModelList(const std::vector<std::string> &lines) {
        for (const auto &l : lines) {
            // add_element() gets a writable, terminated copy of the line, and its result becomes
            // the list for the next call and for the destructor.
            std::vector<char> buf(l.begin(), l.end());
            buf.push_back('\0');
            list = add_element(list, buf.data());
        }
    }
    // The object owns the list, so pass it by reference: a copy would delete the same list again.
    ~ModelList() { delete_support_devices_list(list); }
};

class UsbWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without the preload library libusb would look at the machine's real USB bus. A failed
        // assertion skips the test body, but TearDown() still runs, hence its null checks.
        const char *preload = getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && strstr(preload, "libumockdev-preload"))
            << "run the test under umockdev-wrapper";
        bed_ = umockdev_testbed_new();
        // The list is a global that outlives each test, so entries of an earlier one have to go.
        memset(&available_scanner_list, 0, sizeof available_scanner_list);
    }
    void TearDown() override {
        // The order follows who uses whom: device references go before the context, the test bed
        // before the handlers attached to it, and the handlers before the NodeStates they get as
        // user data.
        if (devices_)
            libusb_free_device_list(devices_, 1);
        if (ctx_)
            libusb_exit(ctx_);
        if (bed_)
            g_object_unref(bed_);
        for (auto *h : handlers_)
            g_object_unref(h);
        for (auto *s : nodes_) {
            // URBs that were submitted but not reaped still hold a reference.
            for (auto *u : s->reaped)
                umockdev_ioctl_data_unref(u);
            delete s;
        }
    }

    // Adds the devices to the test bed, then takes libusb's device list.
    void Plug(const std::vector<FakeDevice> &devs) {
        for (const auto &d : devs) {
            GError *error = nullptr;
            ASSERT_TRUE(umockdev_testbed_add_from_string(bed_, device_record(d).c_str(), &error))
                << (error ? error->message : "");
            NodeState *st = new NodeState;
            st->manufacturer = d.manufacturer;
            // Stored at once, so TearDown() frees it even if an assertion below leaves the
            // function.
            nodes_.push_back(st);
            UMockdevIoctlBase *h = umockdev_ioctl_base_new();
            handlers_.push_back(h);
            g_signal_connect(h, "handle-ioctl", G_CALLBACK(handle_ioctl), st);
            char node[64];
            snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", d.bus, d.devnum);
            ASSERT_TRUE(umockdev_testbed_attach_ioctl(bed_, node, h, &error))
                << (error ? error->message : "");
        }
        // Comes after the loop, so libusb's first look at the bus finds the complete set. Call
        // Plug() once per test: a second call would overwrite ctx_ and devices_ without releasing
        // them.
        ASSERT_EQ(libusb_init(&ctx_), 0);
        count_ = libusb_get_device_list(ctx_, &devices_);
    }

    int Walk(const ModelList &models, int other) {
        return enum_my_usb_scanner(models.list, other, devices_, count_);
    }

    // Here i is the position in the list given to Plug(), which need not be the position in
    // devices_.
    int Requests(size_t i) const { return nodes_[i]->requests.load(); }

    // The port is the last number of the port path, so "2-3.1" is found as bus 2, port 1. The
    // result points into the global list, so it holds only until that list is cleared; it is null
    // without a match.
    static const AvailableScanner *FindByPort(int bus, int port) {
        for (int i = 0; i < available_scanner_list.count; ++i) {
            UsbLocation loc;
            memcpy(&loc, available_scanner_list.scanners[i].location, sizeof loc);
            if (loc.bus == bus && loc.port == port)
                return &available_scanner_list.scanners[i];
        }
        return nullptr;
    }

    UMockdevTestbed *bed_ = nullptr;
    std::vector<UMockdevIoctlBase *> handlers_;
    std::vector<NodeState *> nodes_;
    libusb_context *ctx_ = nullptr;
    libusb_device **devices_ = nullptr;
    ssize_t count_ = 0;
};

const std::vector<std::string> kModels = {
    "0x1001,VX-400 desc,1,\"VX-400\",0,0",
    "0x1002,VX-500 desc,1,\"VX-500\",0,0",
};

TEST_F(UsbWalk, ListedDevicesAreAddedWithTheirNameManufacturerAndAddress) {
    Plug({
        {1, "1-4", 5, kMaker, 0x1001, "Tamrix Imaging"},
        {1, "1-2", 6, kMaker, 0x1002, "Tamrix Imaging"},
        {2, "2-3.1", 7, kMaker, 0x1002, "Tamrix Imaging"},
    });
    ASSERT_EQ(count_, 3);
    ModelList models(kModels);
    EXPECT_EQ(Walk(models, 0), 0);
    ASSERT_EQ(available_scanner_list.count, 3);

    const AvailableScanner *s = FindByPort(1, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "VX-400");
    EXPECT_STREQ(s->model, "VX-400");
    EXPECT_STREQ(s->usb_model, "VX-400");
    EXPECT_STREQ(s->vendor, "Tamrix Imaging");
    EXPECT_EQ(s->type, SCANNER_TYPE_USB);
    UsbLocation loc;
    memcpy(&loc, s->location, sizeof loc);
    EXPECT_EQ(loc.vendor_id, kMaker);
    EXPECT_EQ(loc.product_id, 0x1001);
    EXPECT_EQ(loc.bus_again, 1);
    EXPECT_EQ(loc.port_again, 4);
    for (unsigned char z : loc.zero)
        EXPECT_EQ(z, 0);

    // Two devices of one model on different ports are two scanners.
    const AvailableScanner *a = FindByPort(1, 2);
    const AvailableScanner *b = FindByPort(2, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->name, "VX-500");
    EXPECT_STREQ(b->name, "VX-500");
}

// Both devices carry the listed product id 0x1001, so only the vendor id can keep the first one
// out. The count above zero for the second shows that the walk's requests do reach the handler,
// which gives the zero its meaning.
TEST_F(UsbWalk, OtherVendorsAreNeverOpened) {
    Plug({
        {1, "1-1", 2, kOtherVendor, 0x1001, "Someone Else"},
        {1, "1-4", 5, kMaker, 0x1001, "Tamrix Imaging"},
    });
    ModelList models(kModels);
    EXPECT_EQ(Walk(models, 1), 0);
    EXPECT_EQ(Requests(0), 0) << "the other vendor's device was opened";
    EXPECT_GT(Requests(1), 0);
    ASSERT_EQ(available_scanner_list.count, 1);
    EXPECT_STREQ(available_scanner_list.scanners[0].name, "VX-400");
}

TEST_F(UsbWalk, ManufacturerTextIsBoundedOrFallsBack) {
    // Longer than the list entry takes: of the 80 characters the first 63 must remain. The other
    // device stalls and must get the fixed name "tamrix" instead.
    const std::string long_text(80, 'M');
    Plug({
        {1, "1-1", 2, kMaker, 0x1001, ""}, // the string request stalls
        {1, "1-2", 3, kMaker, 0x1002, long_text},
    });
    ModelList models(kModels);
    EXPECT_EQ(Walk(models, 0), 0);
    ASSERT_EQ(available_scanner_list.count, 2);
    const AvailableScanner *stalled = FindByPort(1, 1);
    const AvailableScanner *wordy = FindByPort(1, 2);
    ASSERT_NE(stalled, nullptr);
    ASSERT_NE(wordy, nullptr);
    EXPECT_STREQ(stalled->vendor, "tamrix");
    EXPECT_EQ(std::string(wordy->vendor), long_text.substr(0, 63));
}

// An unlisted product id, and a product id listed second under a name that an earlier
// element already carries: what the walk adds depends on the wildcard entry and "Other".
TEST_F(UsbWalk, UnlistedAndMismatchedProductIds) {
    struct Case {
        const char *what;
        bool wildcard;
        int other;
        bool added;
    } cases[] = {
        {"no wildcard, Other 0", false, 0, false}, {"no wildcard, Other 1", false, 1, false},
        {"wildcard, Other 0", true, 0, false},     {"wildcard, Other 2", true, 2, false},
        {"wildcard, Other 1", true, 1, true},
    };
    // The devices stay plugged for all five cases; only the model list and the Other value change
    // between walks.
    Plug({
        {1, "1-1", 2, kMaker, 0x1777, "Tamrix Imaging"}, // not listed
        {1, "1-2", 3, kMaker, 0x1003, "Tamrix Imaging"}, // listed as the second VX-400
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = kModels;
        // The first model line already carries the name VX-400 for 0x1001. The device with 0x1003
        // is expected in none of the cases, not even when the wildcard lets the unlisted 0x1777
        // in.
        lines.push_back("0x1003,VX-400 again,1,\"VX-400\",0,0");
        if (c.wildcard)
            lines.push_back("0x0,any,1,\"*\",0,0");
        ModelList models(lines);
        // Clearing here keeps the result of a case independent of the ones before it.
        memset(&available_scanner_list, 0, sizeof available_scanner_list);
        EXPECT_EQ(Walk(models, c.other), 0);
        // It takes both the wildcard entry and Other equal to 1 to add a device; with Other at 2
        // the wildcard has no effect.
        ASSERT_EQ(available_scanner_list.count, c.added ? 1 : 0);
        if (c.added) {
            const AvailableScanner &s = available_scanner_list.scanners[0];
            // The entry takes its model from the wildcard line and stays without a name, so the
            // product id in the location is what tells which device it is.
            EXPECT_STREQ(s.model, "*");
            EXPECT_STREQ(s.name, "");
            EXPECT_STREQ(s.usb_model, "");
            UsbLocation loc;
            memcpy(&loc, s.location, sizeof loc);
            EXPECT_EQ(loc.product_id, 0x1777);
        }
    }
}

TEST_F(UsbWalk, UnreadableConfigurationEndsTheWalk) {
    Plug({
        {1, "1-1", 2, kMaker, 0x1001, "Tamrix Imaging"},
        {1, "1-2", 3, kMaker, 0x1002, "Tamrix Imaging", false},
        {1, "1-3", 4, kMaker, 0x1002, "Tamrix Imaging"},
    });
    ASSERT_EQ(count_, 3);
    // The walk follows libusb's order; find where the broken device stands in it.
    int broken = -1;
    for (int i = 0; i < count_; ++i)
        if (libusb_get_port_number(devices_[i]) == 2)
            broken = i;
    ASSERT_GE(broken, 0);
    ModelList models(kModels);
    // The error ends the walk but leaves the scanners found before it in the list. If libusb's
    // order is ports 1, 2, 3, broken is 1, expected_ports is {1} and the device on port 3 must
    // show no request.
    EXPECT_EQ(Walk(models, 0), -1);
    std::vector<int> expected_ports;
    for (int i = 0; i < broken; ++i)
        expected_ports.push_back(libusb_get_port_number(devices_[i]));
    ASSERT_EQ(available_scanner_list.count, static_cast<int>(expected_ports.size()));
    for (size_t i = 0; i < expected_ports.size(); ++i)
        EXPECT_NE(FindByPort(1, expected_ports[i]), nullptr);
    // Devices after the broken one are not even opened (plugged on ports 1 to 3 in order).
    for (int i = broken + 1; i < count_; ++i)
        EXPECT_EQ(Requests(libusb_get_port_number(devices_[i]) - 1), 0)
            << "port " << int(libusb_get_port_number(devices_[i]));
    // With the broken device in last place the loop above would have nothing to check and would
    // pass without proving anything.
    EXPECT_LT(broken, static_cast<int>(count_) - 1) << "the broken device should not be the last one walked";
}

TEST_F(UsbWalk, NoDevicesIsAnError) {
    Plug({});
    ModelList models(kModels);
    // An empty bus gives -1 and not 0 with an empty list; a null device list with a count of 0 is
    // treated the same way.
    EXPECT_EQ(Walk(models, 0), -1);
    EXPECT_EQ(enum_my_usb_scanner(models.list, 0, nullptr, 0), -1);
    EXPECT_EQ(available_scanner_list.count, 0);
}

} // namespace
