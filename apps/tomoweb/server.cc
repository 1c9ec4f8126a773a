#include "apps/tomoweb/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>

#include "formats/exchange/text_codec.h"
#include "records/bibrecord.h"
#include "security/rights.h"
#include "store/isam.h"
#include "web/api.h"
#include "web/downloads.h"
#include "web/query.h"
#include "web/sessions.h"
#include "web/turns.h"

#include <httplib.h>

namespace tomo::tomoweb {
namespace {

// The library's own limits (compiled into Debian's shared library) are the ones named here.
static_assert(CPPHTTPLIB_REQUEST_URI_MAX_LENGTH == kMaxUri);
static_assert(CPPHTTPLIB_HEADER_MAX_LENGTH == kMaxHeader);

namespace st = tomo::store;
using web::Catalogue;
using web::FormFields;

// A visitor who has signed in (level 1 on; 0 is the anonymous reader), as tomonet's rights
// gates judge a log-in.
bool SignedIn(const web::Visitor& v) {
  security::Rights rights;
  rights.level = v.level;
  return security::LoggedIn(rights);
}

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kJson[] = "application/json";
constexpr std::size_t kKeywordFromLength = records::kKeywordLength;
constexpr std::size_t kMaxLoginField = 64;
constexpr std::size_t kKeepAliveRequests = 1'000'000;
constexpr int kDescriptorsSearched = 1024;
// How often a stop that came before the server listened looks again.
constexpr std::chrono::milliseconds kStopPoll{5};

// Why a request could not be answered: status and a plain text.
struct Failure {
  int status;
  std::string text;
};

// The text scans and the keyword list wait for the store at most kMostHeavy at a time
// (web/turns.h); more are told to come back.
constexpr int kMostHeavy = 4;
const Failure kBusy = {503, "The catalogue is busy with other long searches: try again shortly."};

struct StatusText {
  int status;
  std::string_view title;
};
constexpr StatusText kStatusTitles[] = {
    {400, "Bad request"},       {404, "Not found"},        {405, "Not allowed"},
    {413, "Request too large"}, {414, "Address too long"}, {500, "Server error"},
    {503, "Database busy"},
};
std::string StatusTitle(int status) {
  for (const StatusText& s : kStatusTitles)
    if (s.status == status) return std::string(s.title);
  return "Error " + std::to_string(status);
}

std::string StoreProblem(int error) {
  std::string s = "The database could not be read just now (store error " + std::to_string(error);
  if (const std::string t = st::IsamErrorText(error); !t.empty()) s += ": " + t;
  return s + "). Try again in a moment.";
}

// The first value of every field; nullopt when there are too many fields.
std::optional<FormFields> FieldsOf(const httplib::Request& req) {
  FormFields f;
  for (const auto& [name, value] : req.params) {
    f.emplace(name, value);
    if (f.size() > kMaxFields) return std::nullopt;
  }
  return f;
}

std::optional<st::RecNo> RecordNumber(const std::string& digits) {
  std::int32_t n = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || p != digits.data() + digits.size() || n < 1) return std::nullopt;
  return n;
}

// The keyword list's starting point as the index holds keywords: code page 437, capitals.
std::string KeywordFrom(const FormFields& f) {
  const auto it = f.find("from");
  if (it == f.end()) return {};
  std::string from = records::KeyUpperCase(exchange::Utf8ToCp437(it->second, nullptr));
  const std::size_t first = from.find_first_not_of(' ');
  from = first == std::string::npos ? std::string() : from.substr(first);
  if (from.size() > kKeywordFromLength) from.resize(kKeywordFromLength);
  return from;
}

// The library listens with a queue of 5 connections (compiled into it), which drops the SYNs
// of a burst of new clients: each dropped one then waits a second for its retry. Linux lets a
// listening socket's queue be set again with listen(): the socket bound to `port` is found
// among the process's descriptors and given the system's largest queue.
void WidenListenQueue(int port) {
  for (int fd = 0; fd < kDescriptorsSearched; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    sockaddr_storage a{};
    socklen_t alen = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0) continue;
    const int bound = a.ss_family == AF_INET6
                          ? ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port)
                          : ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
    if (bound == port) ::listen(fd, SOMAXCONN);
  }
}

}  // namespace

struct Server::Impl {
  Impl(Catalogue& c, web::Site s) : catalogue(c), base(std::move(s)) {}
  Catalogue& catalogue;
  web::Site base;  // the site as an anonymous reader sees it
  ServerOptions options;
  web::Sessions sessions;
  web::Turns heavy{kMostHeavy};  // scans and keyword walks running or waiting for the store
  httplib::Server http;
  std::atomic<bool> ended{false};  // Run has returned, or will without listening

  // ---- who asks ----------------------------------------------------------------------------

  web::Visitor Who(const httplib::Request& req) {
    if (!base.login) return {};
    return sessions.Find(web::SessionToken(req.get_header_value("Cookie")));
  }
  web::Site SiteFor(const web::Visitor& v) const {
    web::Site s = base;
    s.user = v.name;
    return s;
  }
  // A handler that runs for admitted readers only: everyone, or with log-in required, the
  // signed-in ones (others are sent to the sign-in page, or told 401 by the API).
  using Handler =
      std::function<void(const httplib::Request&, httplib::Response&, const web::Site&)>;
  httplib::Server::Handler Admitted(bool api, Handler h) {
    return [this, api, h](const httplib::Request& req, httplib::Response& res) {
      const web::Visitor v = Who(req);
      if (options.login_required && !SignedIn(v)) {
        if (api) return Json(res, 401, web::ErrorJson(401, "Sign in first (POST /login)."));
        res.status = 303;
        res.set_header("Location", "/login");
        return;
      }
      h(req, res, SiteFor(v));
    };
  }

  void Html(httplib::Response& res, int status, std::string body) {
    res.status = status;
    res.set_content(std::move(body), kHtml);
  }
  void Json(httplib::Response& res, int status, std::string body) {
    res.status = status;
    res.set_content(std::move(body), kJson);
  }
  void Fail(httplib::Response& res, bool api, const Failure& f, const web::Site& site) {
    if (api) {
      Json(res, f.status, web::ErrorJson(f.status, f.text));
    } else {
      Html(res, f.status, web::ErrorPage(site, StatusTitle(f.status), f.text));
    }
  }

  // ---- search ------------------------------------------------------------------------------

  // The page of q's result the request asked for (the last page when it asked beyond it).
  web::SearchResult PageOf(web::WebQuery& q) {
    web::SearchResult r = catalogue.Search(q, (q.page - 1) * web::kPageSize, web::kPageSize);
    if (r.error == 0 && r.total > 0 && q.page > web::PageCount(r.total)) {
      q.page = web::PageCount(r.total);
      r = catalogue.Search(q, (q.page - 1) * web::kPageSize, web::kPageSize);
    }
    return r;
  }

  void Search(const httplib::Request& req, httplib::Response& res, bool api,
              const web::Site& site) {
    const std::optional<FormFields> fields = FieldsOf(req);
    if (!fields) return Fail(res, api, {400, "The request has too many fields."}, site);
    web::ParsedQuery p = web::ParseQuery(*fields);
    if (p.state == web::ParsedQuery::State::kEmpty) {
      if (api) return Fail(res, true, {400, "A search needs a kind (author, title, ...)."}, site);
      return Html(res, 200, web::SearchPage(site, *fields, nullptr, nullptr));
    }
    if (p.state == web::ParsedQuery::State::kRefused) {
      if (api) return Fail(res, true, {400, p.problem}, site);
      return Html(res, 400, web::RefusedPage(site, *fields, p.problem));
    }
    const web::Turns::Turn turn(heavy, !p.query.indexed());
    if (!turn.admitted()) return Fail(res, api, kBusy, site);
    const web::SearchResult r = PageOf(p.query);
    if (r.error != 0) return Fail(res, api, {503, StoreProblem(r.error)}, site);
    if (api) return Json(res, 200, web::SearchJson(p.query, r));
    Html(res, 200, web::SearchPage(site, *fields, &p.query, &r));
  }

  // ---- downloads ---------------------------------------------------------------------------

  std::optional<web::DownloadFormat> FormatOf(const FormFields& f) {
    const auto it = f.find("fmt");
    return web::DownloadFormatByName(it == f.end() ? std::string_view("bib") : it->second);
  }

  void Send(httplib::Response& res, const web::Download& d) {
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=\"" + d.file_name + "\"");
    res.set_content(d.body, d.content_type.c_str());
  }

  void DownloadResult(const httplib::Request& req, httplib::Response& res, const web::Site& site) {
    const std::optional<FormFields> fields = FieldsOf(req);
    if (!fields) return Fail(res, false, {400, "The request has too many fields."}, site);
    const std::optional<web::DownloadFormat> format = FormatOf(*fields);
    if (!format) return Fail(res, false, {400, "Downloads come as bib, ris, json or tix."}, site);
    const web::ParsedQuery p = web::ParseQuery(*fields);
    if (p.state != web::ParsedQuery::State::kQuery)
      return Fail(res, false, {400, p.problem.empty() ? "A download needs a search." : p.problem},
                  site);
    const web::Turns::Turn turn(heavy, !p.query.indexed());
    if (!turn.admitted()) return Fail(res, false, kBusy, site);
    const web::SearchResult r = catalogue.Search(p.query, 0, search::kMatchLimit);
    if (r.error != 0) return Fail(res, false, {503, StoreProblem(r.error)}, site);
    std::vector<records::BibRecord> records;
    for (const web::Match& m : r.window) records.push_back(m.record);
    Send(res, web::MakeDownload(*format, records, "matches"));
  }

  // ---- records -----------------------------------------------------------------------------

  // The record of the path's number, or the failure to give instead.
  std::optional<web::RecordLookup> Lookup(const httplib::Request& req, httplib::Response& res,
                                          bool api, st::RecNo* n, const web::Site& site) {
    const std::optional<st::RecNo> number = RecordNumber(req.matches[1]);
    if (!number) {
      Fail(res, api, {404, "There is no such record."}, site);
      return std::nullopt;
    }
    *n = *number;
    web::RecordLookup r = catalogue.Record(*number);
    if (r.state == web::RecordLookup::State::kFailed) {
      Fail(res, api, {503, StoreProblem(r.error)}, site);
      return std::nullopt;
    }
    if (r.state == web::RecordLookup::State::kNone) {
      Fail(res, api,
           {404, "Record " + std::to_string(*number) + " is not in the database (any more)."},
           site);
      return std::nullopt;
    }
    return r;
  }

  void Record(const httplib::Request& req, httplib::Response& res, bool api,
              const web::Site& site) {
    st::RecNo n = 0;
    const std::optional<web::RecordLookup> r = Lookup(req, res, api, &n, site);
    if (!r) return;
    if (api) return Json(res, 200, web::RecordJson(n, r->record));
    Html(res, 200, web::RecordPage(site, n, r->record));
  }

  void DownloadRecord(const httplib::Request& req, httplib::Response& res, const web::Site& site) {
    const std::optional<FormFields> fields = FieldsOf(req);
    if (!fields) return Fail(res, false, {400, "The request has too many fields."}, site);
    const std::optional<web::DownloadFormat> format = FormatOf(*fields);
    if (!format) return Fail(res, false, {400, "Downloads come as bib, ris, json or tix."}, site);
    st::RecNo n = 0;
    const std::optional<web::RecordLookup> r = Lookup(req, res, false, &n, site);
    if (!r) return;
    Send(res, web::MakeDownload(*format, {r->record}, "record-" + std::to_string(n)));
  }

  // ---- keywords ----------------------------------------------------------------------------

  void Keywords(const httplib::Request& req, httplib::Response& res, bool api,
                const web::Site& site) {
    const std::optional<FormFields> fields = FieldsOf(req);
    if (!fields) return Fail(res, api, {400, "The request has too many fields."}, site);
    const std::string from = KeywordFrom(*fields);
    const web::Turns::Turn turn(heavy, true);
    if (!turn.admitted()) return Fail(res, api, kBusy, site);
    const web::KeywordSlice slice = catalogue.Keywords(from);
    if (slice.error != 0) return Fail(res, api, {503, StoreProblem(slice.error)}, site);
    if (api) return Json(res, 200, web::KeywordsJson(slice));
    Html(res, 200, web::KeywordsPage(site, from, slice));
  }

  // ---- log-in ------------------------------------------------------------------------------

  // POST /login: name and password from the form body only (a query string is refused, so a
  // password never stands in an address, a log or a browser's history).
  void Login(const httplib::Request& req, httplib::Response& res) {
    const web::Site site = SiteFor({});
    if (req.target.find('?') != std::string::npos)
      return Html(res, 400, web::LoginPage(site, "Send the password in the form only.", ""));
    const std::string name = req.get_param_value("name");
    const std::string password = req.get_param_value("password");
    if (name.size() > kMaxLoginField || password.size() > kMaxLoginField)
      return Html(res, 400, web::LoginPage(site, "The name or the password is too long.", ""));
    if (!sessions.MayTry(name)) {
      return Html(
          res, 403,
          web::LoginPage(site, "Too many wrong passwords for this name: try again later.", name));
    }
    int error = 0;
    const std::optional<web::Visitor> v = catalogue.WithStore(
        [&] { return web::CheckLogin(options.security_name, name, password, &error); });
    if (error != 0) return Fail(res, false, {503, StoreProblem(error)}, site);
    if (!v) {
      sessions.Failed(name);
      return Html(res, 401, web::LoginPage(site, "The name or the password is not right.", name));
    }
    const std::string token = sessions.Open(*v);
    if (token.empty()) return Fail(res, false, {503, "No session could be made."}, site);
    res.set_header("Set-Cookie", web::SessionCookie(token));
    res.status = 303;
    res.set_header("Location", "/");
  }

  void Logout(const httplib::Request& req, httplib::Response& res) {
    sessions.Close(web::SessionToken(req.get_header_value("Cookie")));
    res.set_header("Set-Cookie", web::SessionCookie(""));
    res.status = 303;
    res.set_header("Location", "/");
  }

  void Routes() {
    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    using Site = const web::Site&;
    http.Get("/", Admitted(false, [this](Req, Res s, Site site) {
               Html(s, 200, web::SearchPage(site, {}, nullptr, nullptr));
             }));
    http.Get("/search", Admitted(false, [this](Req q, Res s, Site t) { Search(q, s, false, t); }));
    http.Get("/api/search",
             Admitted(true, [this](Req q, Res s, Site t) { Search(q, s, true, t); }));
    http.Get("/download",
             Admitted(false, [this](Req q, Res s, Site t) { DownloadResult(q, s, t); }));
    http.Get(R"(/record/(\d{1,10}))",
             Admitted(false, [this](Req q, Res s, Site t) { Record(q, s, false, t); }));
    http.Get(R"(/api/record/(\d{1,10}))",
             Admitted(true, [this](Req q, Res s, Site t) { Record(q, s, true, t); }));
    http.Get(R"(/record/(\d{1,10})/download)",
             Admitted(false, [this](Req q, Res s, Site t) { DownloadRecord(q, s, t); }));
    http.Get("/keywords",
             Admitted(false, [this](Req q, Res s, Site t) { Keywords(q, s, false, t); }));
    http.Get("/api/keywords",
             Admitted(true, [this](Req q, Res s, Site t) { Keywords(q, s, true, t); }));
    if (base.login) {
      http.Get("/login", [this](Req q, Res s) {
        const web::Visitor v = Who(q);
        if (SignedIn(v)) {
          s.status = 303;
          s.set_header("Location", "/");
          return;
        }
        Html(s, 200, web::LoginPage(SiteFor({}), "", ""));
      });
      http.Post("/login", [this](Req q, Res s) { Login(q, s); });
      http.Post("/logout", [this](Req q, Res s) { Logout(q, s); });
    }
    http.set_error_handler([this](Req q, Res s) {
      // Only replaces the library's empty answers (unknown paths, refused requests).
      if (!s.body.empty() || s.status == 303) return;
      const bool api = q.path.rfind("/api/", 0) == 0;
      Fail(s, api,
           {s.status, s.status == 404 ? "There is no such page." : "The request was refused."},
           SiteFor({}));
    });
    http.set_exception_handler([this](Req q, Res s, std::exception_ptr) {
      Fail(s, q.path.rfind("/api/", 0) == 0, {500, "The request could not be answered."},
           SiteFor({}));
    });
    http.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy",
         "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
         "frame-ancestors 'none'; base-uri 'none'"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    });
  }
};

Server::Server(Catalogue& catalogue, web::Site site)
    : impl_(new Impl(catalogue, std::move(site))) {}

Server::~Server() {
  delete impl_;
}

int Server::Run(const ServerOptions& o, const std::function<void(const std::string&)>& ready,
                std::string* problem) {
  const int code = Serve(o, ready, problem);
  impl_->ended = true;
  return code;
}

int Server::Serve(const ServerOptions& o, const std::function<void(const std::string&)>& ready,
                  std::string* problem) {
  httplib::Server& http = impl_->http;
  impl_->options = o;
  impl_->base.login = !o.security_name.empty();
  impl_->Routes();
  http.set_tcp_nodelay(true);  // a response is one write: no wait for the client's ACK
  const std::size_t threads = static_cast<std::size_t>(o.threads < 1 ? 1 : o.threads);
  http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http.set_read_timeout(kReadTimeout, 0);
  http.set_write_timeout(kWriteTimeout, 0);
  http.set_keep_alive_timeout(kKeepAliveTimeout);
  // A kept-alive connection is bounded by its timeouts, not by a count: a count makes busy
  // clients connect again and again, and each new connection waits in the listen queue.
  http.set_keep_alive_max_count(kKeepAliveRequests);
  http.set_payload_max_length(kMaxBody);
  int port = o.port;
  if (port == 0) {
    port = http.bind_to_any_port(o.host);
    if (port < 0) port = -1;
  } else if (!http.bind_to_port(o.host, port)) {
    port = -1;
  }
  if (port < 0) {
    *problem = "cannot listen on " + o.host + ":" + std::to_string(o.port);
    return 1;
  }
  WidenListenQueue(port);
  const bool v6 = o.host.find(':') != std::string::npos;
  if (ready)
    ready("http://" + (v6 ? "[" + o.host + "]" : o.host) + ":" + std::to_string(port) + "/");
  http.listen_after_bind();
  return 0;
}

void Server::Stop() {
  // The library's stop does nothing before the server listens: a stop that comes earlier (a
  // signal at start-up) waits until Run listens, or has ended without listening.
  while (!impl_->ended && !impl_->http.is_running()) std::this_thread::sleep_for(kStopPoll);
  impl_->http.stop();
}

bool ParseListen(const std::string& text, std::string* host, int* port) {
  std::string h, p;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    h = text.substr(1, close - 1);
    p = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return false;
    h = text.substr(0, colon);
    p = text.substr(colon + 1);
  }
  if (h.empty()) h = "127.0.0.1";
  int n = -1;
  const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size() || n < 0 || n > 65535)
    return false;
  *host = h;
  *port = n;
  return true;
}

bool IsLoopback(const std::string& host) {
  return host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

}  // namespace tomo::tomoweb
