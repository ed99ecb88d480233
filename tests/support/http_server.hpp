#pragma once
// A small HTTP server on 127.0.0.1 for the end-to-end tests: serves fixed
// pages by path from its own thread.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dn::e2e {
struct Page {
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 200;   // 204 answers with no body
  bool hold = false;  // never answered: the connection stays open until the server goes
};

class HttpServer {
 public:
  HttpServer();  // listens on an ephemeral port at once
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void serve(const std::string& path, Page page);
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // Paths requested so far, in order.
  std::vector<std::string> requested() const;

 private:
  void loop();
  // False when the connection is held open unanswered.
  bool answer(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::vector<std::string> requested_;
  std::vector<int> held_;  // connections of held pages, touched by the server thread alone
  std::thread thread_;
};
}  // namespace dn::e2e
