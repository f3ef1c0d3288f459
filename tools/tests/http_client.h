// SPDX-License-Identifier: MIT
// The tests' HTTP client of the tools' --metrics endpoint: one exchange
// with 127.0.0.1, the request as given, the answer whole.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace e2e {

// One HTTP/1.1 exchange with 127.0.0.1:port; the whole answer, or
// "<no connection>". A server that never answers fails the test after 5 s,
// not hangs it.
inline std::string Http(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "<no socket>";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char b[4096];
    for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) answer.append(b, static_cast<std::size_t>(n));
  } else {
    answer = "<no connection>";
  }
  ::close(fd);
  return answer;
}

}  // namespace e2e
