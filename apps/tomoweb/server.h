// tomoweb's server: the catalogue's pages, downloads and JSON API over HTTP (cpp-httplib), one
// database, read only.
//
// Log-in (when a security database is given): POST /login with name and password in the form
// body gives a session cookie (web/sessions.h); POST /logout ends it.
//
// Safety: requests are GET (and HEAD) only, but for the log-in's POSTs; the request line, headers
// and body are bounded (kMaxUri, kMaxHeader, kMaxBody), and so are each field of a query
// (web/query.h) and the number of fields; a connection that sends nothing for kReadTimeout seconds,
// or does not take what is sent within kWriteTimeout, is closed, so a slow client holds a worker
// for seconds at most. The store is only ever called inside a Catalogue operation, which collects
// its answer into plain values: a response is written to the socket after the store's mutex is
// released, so no client ever holds a lock of the database or keeps another request from the store.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "web/catalogue.h"
#include "web/pages.h"

namespace tomo::tomoweb {

inline constexpr std::size_t kMaxUri = 8192;     // the request line's target
inline constexpr std::size_t kMaxHeader = 8192;  // one header line
inline constexpr std::size_t kMaxBody = 8192;
inline constexpr std::size_t kMaxFields = 16;
inline constexpr int kReadTimeout = 5;       // seconds
inline constexpr int kWriteTimeout = 5;      // seconds
inline constexpr int kKeepAliveTimeout = 2;  // seconds a connection may idle between requests

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0: any free port
  int threads = 64;
  // Log-in: the security database (TOMOSEC with its directory) readers sign in against;
  // empty: no log-in, every reader anonymous. login_required: anonymous readers (level 0) see
  // nothing but the sign-in page.
  std::string security_name;
  bool login_required = false;
};

// Serves until Stop (from any thread, also before Run listens) or a failure. ready is told the
// address once the socket listens ("http://127.0.0.1:8080/"). Returns 0 after Stop, 1 when the
// address could not be bound (why in *problem).
class Server {
 public:
  Server(web::Catalogue& catalogue, web::Site site);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  int Run(const ServerOptions& options, const std::function<void(const std::string&)>& ready,
          std::string* problem);
  void Stop();

 private:
  int Serve(const ServerOptions& options, const std::function<void(const std::string&)>& ready,
            std::string* problem);
  struct Impl;
  Impl* impl_;
};

// "HOST:PORT", "[V6]:PORT" or ":PORT" (loopback); false on a malformed text.
bool ParseListen(const std::string& text, std::string* host, int* port);
// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);

}  // namespace tomo::tomoweb
