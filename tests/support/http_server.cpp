/*
 * Runs a loopback HTTP/1.1 server whose constructor binds a kernel-chosen port and starts one
 * thread that accepts and answers connections one at a time. Tests register pages with serve() and
 * read requested() from their own thread, so mutex_ guards pages_ and requested_. held_ is touched
 * only by the server thread. answer() reads up to the blank line ending the headers and takes the
 * path between the first two spaces, dropping any query. It logs the path, then writes a
 * close-delimited response, or, for a held page, leaves the socket open until the server stops.
 */
#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace dn::e2e {
HttpServer::HttpServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one back into
  // port_.
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, so loop() sees listen_fd_ and port_ already set.
  thread_ = std::thread([this] { loop(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  // loop() checks stop_ at least every 50 ms, so join waits at most about that plus any answer()
  // in progress.
  thread_.join();
  // The listening socket is closed only after the thread has stopped polling it.
  close(listen_fd_);
}

void HttpServer::serve(const std::string& path, Page page) {
  std::lock_guard lock(mutex_);
  pages_[path] = std::move(page);
}

std::string HttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HttpServer::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void HttpServer::loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (answer(fd)) {
      close(fd);
    } else {
      // A held connection stays open here and is closed only when the loop ends.
      held_.push_back(fd);
    }
  }
  for (int fd : held_) close(fd);
}

bool HttpServer::answer(int fd) {
  std::string request;
  char buf[4096];
  // Only the headers are read, and any request body is ignored; a client silent for 2 s or closing
  // early gets no reply at all.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return true;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return true;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // For "GET /a?x=1 HTTP/1.1", sp1 is 3 and sp2 is 10, so path is "/a?x=1", cut to "/a" below.
  auto sp1 = request.find(' ');
  auto sp2 = request.find(' ', sp1 + 1);
  std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  std::string response;
  {
    std::lock_guard lock(mutex_);
    // Every request is logged, including unknown paths and held pages.
    requested_.push_back(path);
    auto it = pages_.find(path);
    if (it == pages_.end()) {
      response =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
    } else {
      const Page& page = it->second;
      // The lock_guard is released on this return; the path was already recorded above.
      if (page.hold) return false;
      // A 204 page sends Content-Length 0 and no body, whatever body it holds; every other status
      // gets the reason text " OK".
      const std::string body = page.status == 204 ? "" : page.body;
      response = "HTTP/1.1 " + std::to_string(page.status) +
                 (page.status == 204 ? " No Content" : " OK") +
                 "\r\nContent-Type: " + page.content_type +
                 "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nCache-Control: no-store\r\nConnection: close\r\n";
      for (auto& [k, v] : page.headers) response += k + ": " + v + "\r\n";
      response += "\r\n" + body;
    }
  }
  std::size_t off = 0;
  // write may take only part of the response, so the loop continues from off; a failed write gives
  // up and the socket is closed by the caller.
  while (off < response.size()) {
    ssize_t n = write(fd, response.data() + off, response.size() - off);
    if (n <= 0) return true;
    off += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace dn::e2e
