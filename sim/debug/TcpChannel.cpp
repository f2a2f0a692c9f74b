/*
 * Carries bytes to and from one client socket: Listen, then Accept, then Read and Write. Read
 * hands out single bytes from a buffer that one recv refills, and Pending looks there before it
 * asks the socket. A failed transfer closes the client and leaves client_ at -1, which later calls
 * take as disconnected.
 */
#include "sim/debug/TcpChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::debug {

TcpChannel::~TcpChannel() {
  Close();
  if (listener_ >= 0) ::close(listener_);
}

std::string TcpChannel::Listen(uint16_t port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return std::string("cannot open a socket: ") + std::strerror(errno);
  // Lets the port be bound again while an old connection on it lingers in TIME_WAIT.
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(listener_);
    listener_ = -1;
    if (error == EADDRINUSE) return "port " + std::to_string(port) + " is in use";
    return "cannot listen on port " + std::to_string(port) + ": " + std::strerror(error);
  }
  if (::listen(listener_, 1) != 0) return std::string("cannot listen: ") + std::strerror(errno);
  return "";
}

bool TcpChannel::Accept() {
  do {
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (client_ < 0 && errno == EINTR);
  if (client_ < 0) return false;
  // Packets are small and answered one by one.
  const int on = 1;
  ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

void TcpChannel::Close() {
  if (client_ >= 0) ::close(client_);
  // Makes a second Close harmless, such as the destructor's after a failed Read.
  client_ = -1;
}

bool TcpChannel::Read(uint8_t& byte) {
  // Bytes already received are still handed out after the client is closed.
  if (next_ == buffered_) {
    if (client_ < 0) return false;
    ssize_t got;
    do {
      got = ::recv(client_, buffer_, sizeof buffer_, 0);
    } while (got < 0 && errno == EINTR);
    // Zero means the peer ended the connection.
    if (got <= 0) {
      Close();
      return false;
    }
    buffered_ = static_cast<size_t>(got);
    next_ = 0;
  }
  byte = buffer_[next_++];
  return true;
}

bool TcpChannel::Write(const std::string& bytes) {
  size_t sent = 0;
  while (client_ >= 0 && sent < bytes.size()) {
    // May send only part, hence the loop; MSG_NOSIGNAL turns a broken connection into an error
    // instead of a SIGPIPE.
    const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Close();
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return client_ >= 0;
}

bool TcpChannel::Pending() {
  if (next_ < buffered_) return true;
  if (client_ < 0) return true;  // a read will tell that the debugger has gone
  pollfd p{client_, POLLIN, 0};
  // A zero timeout never waits. A hangup counts as pending too, so the next Read finds it.
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace sim::debug
