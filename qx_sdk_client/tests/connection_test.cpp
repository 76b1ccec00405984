// The request exchange, the connection lock and device creation, against
// real sockets on loopback.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "qx_sdk_client/src/device_connection.hpp"
#include "qx_sdk_client/src/exchange.hpp"
#include "qx_sdk_client/tests/loopback_pair.hpp"
#include "qx_sdk_client/tests/sdk_test_bench.hpp"
#include "qx_sdk_client/tests/socket_timeouts.hpp"
#include "qx_sdk_protocol/src/device.hpp"

namespace qx_sdk_test {
namespace {

using qx_sdk_client::device::lock_connection;
using qx_sdk_client::device::PACKET_BUFFER_SIZE;
using qx_sdk_client::net::SocketAddress;
using qx_sdk_client::net::TcpStream;
using qx_test::Bytes;
using qx_test::Fault;

// Each reply read fails with one of these two texts, so a test can tell whether the header or the
// payload was cut off.
constexpr std::string_view header_failure = "Failed to read packet header";
constexpr std::string_view payload_failure = "Failed to read remaining payload";

// Builds the exact error a failed read on the device's stream returns, for comparison with the
// result's error.
Error read_error(std::string_view text) { return Error(Kind::TcpStreamReadError, std::string(text)); }

// --- the exchange on a device connection ------------------------------------

TEST(Exchange, ALateReplyIsNotTakenForTheNextOne) {
    Bench bench;
    // Delaying the reply to request 3 by twice the test timeout makes get_name give up while
    // reading the header, so the reply reaches the socket after the caller has moved on.
    bench.fake.inject(3, Fault::delay_reply(test_timeout * 2));
    EXPECT_EQ(error_of(bench.device.get_name()), read_error(header_failure));

    // Waiting until the stale reply is queued, then renaming, makes the next get_name tell the
    // stale reply (old name) from a fresh one ("Renamed").
    ASSERT_TRUE(wait_until_readable(bench.device, 2s));
    bench.fake.update_state([](qx_test::DeviceState& s) { s.name = "Renamed"; });
    const Result<std::string> name = bench.device.get_name();
    ASSERT_TRUE(succeeded(name));
    EXPECT_EQ(*name, "Renamed");
}

TEST(Exchange, AssemblesARepliesArrivingInPieces) {
    Bench bench;
    // The reply arrives in separate pieces a millisecond apart, so the read must keep filling the
    // same frame within one deadline.
    bench.fake.inject(3, Fault::split_reply(1, 1ms));
    const Result<std::string> name = bench.device.get_name();
    ASSERT_TRUE(succeeded(name));
    EXPECT_EQ(*name, "QX Test Device");
}

TEST(Exchange, ReportsWhereADeviceClosingMidReplyLeftIt) {
    struct Case {
        size_t reply_bytes_before_close;
        std::string_view failure;
    };
    // A close after 0 or 2 reply bytes falls inside the header and after 6 bytes inside the
    // payload; each case gets its own bench, because the connection is gone afterwards.
    for (const Case& c : {Case{0, header_failure}, Case{2, header_failure}, Case{6, payload_failure}}) {
        SCOPED_TRACE(c.reply_bytes_before_close);
        Bench bench;
        bench.fake.inject(3, Fault::close(c.reply_bytes_before_close));
        EXPECT_EQ(error_of(bench.device.get_name()), read_error(c.failure));
    }
}

TEST(Exchange, TakesRepliesOfEmptyAndOfFullPayload) {
    Bench bench;
    // The set-loopback reply's payload is not read, so any length is a valid reply.
    for (const size_t length : {size_t{0}, PACKET_BUFFER_SIZE - 4}) {
        SCOPED_TRACE(length);
        // Request 87 gets a raw frame with command 88 and `length` bytes of 0xA5;
        // PACKET_BUFFER_SIZE - 4 is the largest payload taken, one below the oversize length in
        // the next test.
        bench.fake.inject(87, Fault::raw(qx_test::frame(88, Bytes(length, 0xA5))));
        EXPECT_TRUE(succeeded(bench.interface.set_loopback_state(true)));
    }
    // A working get_name afterwards shows both replies were consumed whole and the stream is still
    // aligned on frame boundaries.
    EXPECT_TRUE(succeeded(bench.device.get_name()));
}

TEST(Exchange, AnOversizeReplyFailsAndLeavesTheConnectionUsable) {
    Bench bench;
    // One byte past the largest accepted payload, and the largest a 16-bit length can state.
    for (const uint16_t length : {uint16_t{PACKET_BUFFER_SIZE - 3}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(length);
        bench.fake.inject(3, Fault::oversize_header(length));
        const Result<std::string> refused = bench.device.get_name();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), Kind::TcpStreamReadError);
        // The refused reply must not leave bytes that the next exchange would read as its own
        // reply.
        const Result<std::string> name = bench.device.get_name();
        ASSERT_TRUE(succeeded(name));
        EXPECT_EQ(*name, "QX Test Device");
    }
}

TEST(Exchange, ARefusedPackSendsNothing) {
    Bench bench;
    // The embedded NUL makes packing fail with Utf8Error before anything is written, so the fake
    // sees no request and the connection stays usable.
    EXPECT_EQ(error_of(bench.device.set_nickname(std::string("a\0b", 3))).value().kind(), Kind::Utf8Error);
    EXPECT_EQ(bench.fake.request_count(), 0u);
    EXPECT_TRUE(succeeded(bench.device.get_name()));
}

// --- the lock ----------------------------------------------------------------

struct Abandoned {};

TEST(ConnectionLock, AnExchangeAbandonedByAnExceptionBreaksTheLockForGood) {
    Bench bench;
    // Throwing from the pack step leaves request by an exception while the connection lock is
    // held.
    const auto throwing_pack = [](uint32_t, std::span<uint8_t>) -> qx_sdk_protocol::ProtocolResult<std::span<uint8_t>> {
        throw Abandoned{};
    };
    EXPECT_THROW(qx_sdk_client::device::request(bench.device.connection(), "test", throwing_pack,
                                                qx_sdk_protocol::device::unpack_get_device_name),
                 Abandoned);

    // Every operation, of the device and of the interface, then fails with FailedToAquireLock
    // instead of waiting or touching the stream.
    for (const Operation& op : all_operations()) {
        SCOPED_TRACE(op.qualified_name);
        EXPECT_EQ(op.run(bench.device, bench.interface), Error(Kind::FailedToAquireLock));
    }
    EXPECT_EQ(error_of(lock_connection(bench.device.connection())), Error(Kind::FailedToAquireLock));
    // No request reached the fake: the throw came before sending, and nothing got through
    // afterwards.
    EXPECT_EQ(bench.fake.request_count(), 0u);
    // EAN and serial number still answer, even with the lock broken.
    EXPECT_EQ(bench.device.get_ean(), qx_test::DeviceState().ean);
    EXPECT_EQ(bench.device.get_serial_number(), qx_test::DeviceState().serial_number);
}

TEST(ConnectionLock, AnErrorReturnedUnderTheLockLeavesItUnbroken) {
    Bench bench;
    // A missing reply returns a read error normally, which must release the lock for the next
    // call.
    bench.fake.inject(3, Fault::no_reply());
    EXPECT_EQ(error_of(bench.device.get_name()), read_error(header_failure));
    EXPECT_TRUE(succeeded(bench.interface.get_status()));
}

TEST(ConnectionLock, ReentryFromTheHoldingThreadFailsAtOnceAndLeavesTheLockAlone) {
    Bench bench;
    {
        auto held = lock_connection(bench.device.connection());
        ASSERT_TRUE(succeeded(held));
        // A second lock from the same thread fails at once rather than deadlocking, and so does an
        // operation taking the lock.
        EXPECT_EQ(error_of(lock_connection(bench.device.connection())), Error(Kind::FailedToAquireLock));
        EXPECT_EQ(error_of(bench.interface.get_status()), Error(Kind::FailedToAquireLock));
        EXPECT_EQ(bench.fake.request_count(), 0u);

        // The outer holder still has its lock and its connection.
        const auto name = qx_sdk_client::device::exchange(
            held->connection(), "test",
            [](uint32_t version, std::span<uint8_t> buffer) {
                // The outer guard's connection still exchanges normally, so the failed reentry
                // left the lock and the stream as they were.
                return qx_sdk_protocol::device::pack_get_device_name(version, buffer);
            },
            qx_sdk_protocol::device::unpack_get_device_name);
        EXPECT_EQ(name, std::string("QX Test Device"));
    }
    EXPECT_TRUE(succeeded(bench.device.get_name()));
}

// The hook sees only the waits of contended locks, and its wait returns only
// once the other thread has let go.
std::atomic<int> hook_calls{0};
// Set by the holder just before it leaves the lock, so the hook can tell whether its wait returned
// only after the release.
std::atomic<bool> holder_released{false};
std::atomic<bool> released_when_wait_returned{false};

// The hook must call `wait` itself; the lock is waited for only inside that call.
void recording_hook(void (*wait)(void*), void* wait_context) {
    hook_calls.fetch_add(1);
    wait(wait_context);
    released_when_wait_returned.store(holder_released.load());
}

// Removes the hook on scope exit, since it is process-wide and other tests expect none.
struct HookInstalled {
    HookInstalled() { qx_sdk_client::device::set_lock_wait_hook(&recording_hook); }
    ~HookInstalled() { qx_sdk_client::device::set_lock_wait_hook(nullptr); }
};

TEST(ConnectionLock, AContendedLockIsWaitedForInsideTheHook) {
    Bench bench;
    HookInstalled installed;
    // These are globals shared by every test in the process, so each run starts them from zero.
    hook_calls = 0;
    holder_released = false;
    released_when_wait_returned = false;

    EXPECT_TRUE(succeeded(bench.device.get_name()));
    // An uncontended lock never calls the hook.
    EXPECT_EQ(hook_calls.load(), 0);

    std::atomic<bool> holding{false};
    std::thread holder([&] {
        auto held = lock_connection(bench.device.connection());
        holding = true;
        // Let go once the main thread waits in the hook (or after a bound, and the test fails).
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (hook_calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // Holding on a little after the hook is entered makes the main thread truly block inside
        // `wait`, so the check at the end means something.
        std::this_thread::sleep_for(20ms);
        holder_released = true;
    });
    // get_name starts only once the other thread owns the lock, so its lock is certain to be
    // contended.
    while (!holding) {
        std::this_thread::yield();
    }
    const Result<std::string> name = bench.device.get_name();
    holder.join();
    ASSERT_TRUE(succeeded(name));
    EXPECT_EQ(hook_calls.load(), 1);
    EXPECT_TRUE(released_when_wait_returned.load());
}

// --- device creation ---------------------------------------------------------

TEST(DeviceCreation, DependsOnTheReportedProtocolVersion) {
    struct Case {
        uint16_t version;
        std::optional<Kind> failure;
    };
    for (const Case& c : {Case{0, Kind::ApiNotAvailableInProtocolVersion}, Case{1, std::nullopt}, Case{2, std::nullopt},
                          Case{3, Kind::ClientSoftwareTooOldForDevice}}) {
        SCOPED_TRACE(c.version);
        qx_test::DeviceState state;
        state.protocol_version = c.version;
        // Values differing from the default state, so the later checks show they came from this
        // device.
        state.ean = 0x4260000000017;
        state.serial_number = 77;
        qx_test::FakeDevice fake(state);
        const Result<Device> device = connect_to(fake);
        if (c.failure) {
            EXPECT_EQ(error_of(device), Error(*c.failure));
            // A refused version ends creation after command 1, and the connection is then closed.
            EXPECT_EQ(fake.request_commands(), std::vector<uint16_t>{1});
            EXPECT_TRUE(fake.wait_for_open_connections(0, 2s));
        } else {
            ASSERT_TRUE(succeeded(device));
            // Accepted versions go on to commands 39 and 29 before the device is returned.
            EXPECT_EQ(fake.request_commands(), (std::vector<uint16_t>{1, 39, 29}));
            EXPECT_EQ(device->get_ean(), state.ean);
            EXPECT_EQ(device->get_serial_number(), state.serial_number);
        }
    }
}

TEST(DeviceCreation, AFailedExchangeEndsCreationAndClosesTheStream) {
    qx_test::FakeDevice fake;
    // The last of the three creation requests gets no reply, so creation fails after sending all
    // three.
    fake.inject(29, Fault::no_reply());
    EXPECT_EQ(error_of(connect_to(fake)), read_error(header_failure));
    EXPECT_EQ(fake.request_commands(), (std::vector<uint16_t>{1, 39, 29}));
    EXPECT_TRUE(fake.wait_for_open_connections(0, 2s));
}

TEST(DeviceCreation, ATimeoutThatCannotBeSetIsPrintedAndCreationGoesOn) {
    qx_test::FakeDevice fake;
    auto address = SocketAddress::parse(fake.address(), fake.port());
    auto stream = TcpStream::connect(*address, test_timeout);
    ASSERT_TRUE(stream);
    // Bounds this test's reads: the zero duration below is refused, not applied.
    ASSERT_TRUE(stream->set_read_timeout(test_timeout));
    ASSERT_TRUE(stream->set_write_timeout(test_timeout));

    testing::internal::CaptureStdout();
    // Device::create tries to apply 0ns to both directions; set_timeout refuses it with EINVAL,
    // which is printed, and creation goes on.
    const Result<Device> device = Device::create(*address, std::move(*stream), 0ns);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(succeeded(device));
    EXPECT_EQ(printed,
              "Failed to set TCP read timeout EINVAL (22): Invalid argument\n"
              "Failed to set TCP write timeout EINVAL (22): Invalid argument\n");
}

TEST(DeviceCreation, SetsBothTimeouts) {
    qx_test::FakeDevice fake;
    const Result<Device> device = connect_to(fake, 300ms);
    ASSERT_TRUE(succeeded(device));
    // The guard gives access to the stream inside the connection, whose timeouts are then read
    // back.
    auto guard = lock_connection(device->connection());
    ASSERT_TRUE(succeeded(guard));
    EXPECT_EQ(read_timeout(guard.value()->stream).value(), std::optional<std::chrono::nanoseconds>(300ms));
    EXPECT_EQ(write_timeout(guard.value()->stream).value(), std::optional<std::chrono::nanoseconds>(300ms));
}

}  // namespace
}  // namespace qx_sdk_test
