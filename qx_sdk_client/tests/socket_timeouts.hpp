// A stream's timeouts as the system holds them, for tests to compare with
// what the stream was told to set.
#pragma once

#include <cerrno>
#include <chrono>
#include <expected>
#include <optional>

#include <sys/socket.h>
#include <sys/time.h>

#include "qx_sdk_client/src/tcp_stream.hpp"

namespace qx_sdk_test {

using SocketTimeout = qx_sdk_client::net::IoResult<std::optional<std::chrono::nanoseconds>>;

// SO_RCVTIMEO or SO_SNDTIMEO, rounded to the system's clock tick; absent
// when no limit is set. A figure beyond what nanoseconds hold reads as
// their maximum.
[[nodiscard]] inline SocketTimeout socket_timeout(int fd, int option) {
    timeval value{};
    socklen_t size = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, option, &value, &size) < 0) {
        return std::unexpected(qx_sdk_client::net::IoError(errno));
    }
    if (value.tv_sec == 0 && value.tv_usec == 0) {
        return std::optional<std::chrono::nanoseconds>();
    }
    // The largest limit that can be set comes back rounded up past what
    // nanoseconds hold.
    constexpr auto most = std::chrono::nanoseconds::max();
    const auto fraction = std::chrono::nanoseconds(std::chrono::microseconds(value.tv_usec));
    if (value.tv_sec > std::chrono::duration_cast<std::chrono::seconds>(most - fraction).count()) {
        return std::optional<std::chrono::nanoseconds>(most);
    }
    return std::optional<std::chrono::nanoseconds>(std::chrono::seconds(value.tv_sec) + fraction);
}

[[nodiscard]] inline SocketTimeout read_timeout(const qx_sdk_client::net::TcpStream& stream) {
    return socket_timeout(stream.fd(), SO_RCVTIMEO);
}
[[nodiscard]] inline SocketTimeout write_timeout(const qx_sdk_client::net::TcpStream& stream) {
    return socket_timeout(stream.fd(), SO_SNDTIMEO);
}

}  // namespace qx_sdk_test
