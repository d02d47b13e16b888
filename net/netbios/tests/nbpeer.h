// What the NetBIOS modules' tests share: the far end of a session (a thread of its own, since a
// call waits for its answer within the interrupt), and the loading of a module over a machine
// whose NetBIOS has the test's LANAs and names.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/netbios.h"
#include "machine/netbioswire.h"

// A server on a loopback TCP port that answers one NetBIOS call (accepting it, or refusing it),
// keeps the messages it receives and sends what it is given.
class SessionPeer {
 public:
  explicit SessionPeer(bool accept = true) : accept_(accept) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(listener_, 4);
    socklen_t n = sizeof(sa);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &n);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~SessionPeer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
    close(listener_);
  }
  uint16_t port() const { return port_; }
  machine::NetEndpoint endpoint() const { return {machine::kNetLoopback, port_}; }
  // The names of the call, once it came.
  std::vector<uint8_t> called() {
    std::lock_guard<std::mutex> lock(mutex_);
    return called_;
  }
  std::vector<uint8_t> calling() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calling_;
  }
  // The messages received, once there are `count` of them (or after 2 s).
  std::vector<std::string> WaitForMessages(size_t count) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (messages_.size() >= count) break;
      }
      usleep(1000);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  void Send(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t head[machine::kNbFrameHeaderSize];
    machine::NbEncodeFrameHeader({machine::kNbFrameMessage, static_cast<uint16_t>(message.size())},
                                 head);
    out_.insert(out_.end(), head, head + sizeof(head));
    out_.insert(out_.end(), message.begin(), message.end());
  }
  // Ends the session from this side once what was given went out.
  void Close() { close_ = true; }
  bool calls() const { return calls_ > 0; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p = {fd_ >= 0 ? fd_ : listener_, POLLIN, 0};
      poll(&p, 1, 5);
      if (fd_ < 0) {
        if ((p.revents & POLLIN) != 0) Answer();
        continue;
      }
      Flush();
      if ((p.revents & POLLIN) != 0) Read();
      std::lock_guard<std::mutex> lock(mutex_);
      if (close_ && out_.empty() && fd_ >= 0) {
        close(fd_);
        fd_ = -2;
      }
    }
  }
  void Answer() {
    const int fd = accept(listener_, nullptr, nullptr);
    uint8_t call[machine::kNbFrameHeaderSize + machine::kNbCallBodySize];
    if (recv(fd, call, sizeof(call), MSG_WAITALL) != static_cast<ssize_t>(sizeof(call))) {
      close(fd);
      return;
    }
    ++calls_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      called_.assign(call + 4, call + 20);
      calling_.assign(call + 20, call + 36);
    }
    uint8_t answer[machine::kNbFrameHeaderSize];
    machine::NbEncodeFrameHeader(
        {accept_ ? machine::kNbFrameAccepted : machine::kNbFrameRefused, 0}, answer);
    send(fd, answer, sizeof(answer), MSG_NOSIGNAL);
    if (!accept_) {
      close(fd);
      return;
    }
    fd_ = fd;
  }
  void Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!out_.empty()) {
      const ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      out_.erase(out_.begin(), out_.begin() + n);
    }
  }
  void Read() {
    uint8_t data[4096];
    const ssize_t n = recv(fd_, data, sizeof(data), MSG_DONTWAIT);
    if (n <= 0) return;
    size_t at = 0;
    while (at < static_cast<size_t>(n)) {
      bool whole = false, bad = false;
      at += reader_->Feed(data + at, static_cast<size_t>(n) - at, &whole, &bad);
      if (bad) return;
      if (whole) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.emplace_back(reinterpret_cast<const char*>(reader_->body()),
                               reader_->header().length);
      }
    }
  }

  bool accept_;
  int listener_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> close_{false};
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::vector<uint8_t> called_, calling_;
  std::vector<std::string> messages_;
  std::vector<uint8_t> out_;
  std::unique_ptr<machine::NbFrameReader> reader_ = std::make_unique<machine::NbFrameReader>();
  std::thread thread_;
};
