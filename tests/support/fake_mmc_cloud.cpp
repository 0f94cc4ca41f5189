/*
 * Plays a cloud service over HTTP, with one endpoint that enriches vehicle queries and one that
 * reports usage, and lets a test pick how each of them answers or fails. A request is counted and
 * recorded first; enrichment requests are then checked strictly for their multipart framing, and
 * the current mode decides the answer. Tests steer it through the setters or, from another
 * process, through the /_fake/ routes. Both ways change the same fields, which one mutex guards
 * together with the counters, since handlers run on server threads.
 */
#include "support/fake_mmc_cloud.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tavrin::testing {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* kEnrichPath = "/v1/mmc/anpr";
constexpr const char* kUsagePath = "/v1/mmc/usage";
// The pre-routing step keeps the client's multipart Content-Type here, so that the server
// library hands the body over raw instead of parsing it itself.
constexpr const char* kOriginalType = "X-Fake-Original-Content-Type";

// Names that /_fake/mode accepts for the enrichment endpoint. The array size must match the number
// of entries: a spare slot would hold a null name, which the lookup would then compare with.
constexpr std::array<std::pair<const char*, FakeMmcCloud::EnrichMode>, 13> kEnrichModes = {{
    {"ok", FakeMmcCloud::EnrichMode::ok},
    {"quota_message", FakeMmcCloud::EnrichMode::quota_message},
    {"quota_text", FakeMmcCloud::EnrichMode::quota_text},
    {"unauthorized", FakeMmcCloud::EnrichMode::unauthorized},
    {"forbidden", FakeMmcCloud::EnrichMode::forbidden},
    {"server_error", FakeMmcCloud::EnrichMode::server_error},
    {"error_only", FakeMmcCloud::EnrichMode::error_only},
    {"results_with_error", FakeMmcCloud::EnrichMode::results_with_error},
    {"results_with_empty_error", FakeMmcCloud::EnrichMode::results_with_empty_error},
    {"not_json", FakeMmcCloud::EnrichMode::not_json},
    {"json_array", FakeMmcCloud::EnrichMode::json_array},
    {"slow", FakeMmcCloud::EnrichMode::slow},
    {"hang_up", FakeMmcCloud::EnrichMode::hang_up},
}};
constexpr std::array<std::pair<const char*, FakeMmcCloud::UsageMode>, 8> kUsageModes = {{
    {"ok", FakeMmcCloud::UsageMode::ok},
    {"empty_object", FakeMmcCloud::UsageMode::empty_object},
    {"no_remaining", FakeMmcCloud::UsageMode::no_remaining},
    {"not_found", FakeMmcCloud::UsageMode::not_found},
    {"unauthorized", FakeMmcCloud::UsageMode::unauthorized},
    {"forbidden", FakeMmcCloud::UsageMode::forbidden},
    {"server_error", FakeMmcCloud::UsageMode::server_error},
    {"slow", FakeMmcCloud::UsageMode::slow},
}};

// One part of the body: its header lines without the blank line that ends them, and its content
// byte for byte.
struct Part {
  std::string headers;
  std::string content;
};

// Splits a multipart/form-data body framed exactly as RFC 7578 writes it.
std::vector<Part> multipart_parts(const std::string& body, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  if (!body.starts_with(delimiter + "\r\n")) throw std::invalid_argument("no opening boundary");
  std::vector<Part> parts;
  // Skips the opening delimiter and its line break. For the boundary "abc" the delimiter "--abc"
  // has 5 characters, so the first part's headers start at 7.
  std::size_t at = delimiter.size() + 2;
  while (true) {
    const auto header_end = body.find("\r\n\r\n", at);
    if (header_end == std::string::npos) throw std::invalid_argument("part without headers");
    // The line break before a delimiter belongs to the delimiter, not to the content. Searching
    // from the first content byte also finds a delimiter that follows at once, which gives an
    // empty part.
    const auto next = body.find("\r\n" + delimiter, header_end + 4);
    if (next == std::string::npos) throw std::invalid_argument("part without boundary");
    parts.push_back(
        {body.substr(at, header_end - at), body.substr(header_end + 4, next - header_end - 4)});
    at = next + 2 + delimiter.size();
    // After the last delimiter the body must end with exactly "--" and a line break; trailing
    // bytes are refused. The position is at most the body's length, which compare accepts.
    if (body.compare(at, std::string::npos, "--\r\n") == 0) return parts;
    if (body.compare(at, 2, "\r\n") != 0) throw std::invalid_argument("bad boundary line");
    at += 2;
  }
}

// Compares the whole header text, so a change in order, case or spacing, or an additional header,
// is refused.
void expect_part(const Part& part, const std::string& headers, const char* what) {
  if (part.headers != headers) throw std::invalid_argument(std::string("bad headers of ") + what);
}

// The queries of a checked enrichment request.
ordered_json queries_of(const httplib::Request& request) {
  // The type comes from the header that the pre-routing step filled, as Content-Type itself has
  // been replaced by then. Every failed check here, JSON errors included, is thrown as an
  // exception that handle_enrich turns into a 400.
  const std::string type = request.get_header_value(kOriginalType);
  const std::string prefix = "multipart/form-data; boundary=";
  if (!type.starts_with(prefix)) throw std::invalid_argument("not multipart/form-data");
  // Everything after the prefix is taken as the boundary, so quotes or further parameters would
  // become part of it and match nothing in the body.
  const auto parts = multipart_parts(request.body, type.substr(prefix.size()));
  if (parts.size() != 3) throw std::invalid_argument("not three parts");
  expect_part(parts[0],
              "Content-Disposition: form-data; name=\"user\"\r\nContent-Type: application/json",
              "user");
  expect_part(parts[1],
              "Content-Disposition: form-data; name=\"image\"; filename=\"i.jpg\"\r\n"
              "Content-Type: image/jpeg",
              "image");
  expect_part(parts[2],
              "Content-Disposition: form-data; name=\"anpr_results\"\r\n"
              "Content-Type: application/json",
              "anpr_results");
  const auto user = ordered_json::parse(parts[0].content);
  if (!user.at("user_id").is_string() || !user.at("signature").is_string()) {
    throw std::invalid_argument("user without user_id and signature");
  }
  if (parts[1].content.empty()) throw std::invalid_argument("empty image");
  return ordered_json::parse(parts[2].content).at("results");
}

// Gives the same vehicle for every query except for the plate, which echoes a non-empty "ocr"
// text. {"ocr": "AB123"} comes back as AB123; a missing, empty or non-text value gives FAKE1. The
// echo lets a test tell which result belongs to which query.
ordered_json fields_for(const ordered_json& query) {
  std::string plate = "FAKE1";
  if (query.is_object() && query.contains("ocr") && query["ocr"].is_string() &&
      !query["ocr"].get<std::string>().empty()) {
    plate = query["ocr"].get<std::string>();
  }
  return {
      {"mmc_make", "Toyota"},       {"mmc_make_conf", 0.91},        {"mmc_model", "Corolla"},
      {"mmc_model_conf", 0.85},     {"mmc_color", "white"},         {"mmc_color_conf", 0.95},
      {"mmc_type", "sedan"},        {"mmc_type_conf", 0.9},         {"mmc_plate", plate},
      {"mmc_plate_conf", 0.88},     {"mmc_plate_nation", "USA"},    {"mmc_plate_nation_conf", 0.8},
      {"mmc_vehicle_side", "rear"}, {"mmc_vehicle_side_conf", 0.97}};
}

// Shuts the connection of `request` down from the server's side, so that the client gets
// no answer at all: the one socket of this process between the server's port and the
// client's port.
void hang_up(const httplib::Request& request, int server_port) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    // The entries "." and ".." convert to 0 and are dropped by the fd > 2 test along with the
    // standard streams. Descriptors that are not sockets fail getsockname, and a listening socket
    // fails getpeername.
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_length = sizeof(local);
    socklen_t peer_length = sizeof(peer);
    if (fd > 2 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == server_port &&
        ntohs(peer.sin_port) == request.remote_port) {
      // Shuts the socket down without closing it, because the server library still owns the
      // descriptor and will close it. A close here could let the number be reused before the
      // library's own close.
      shutdown(fd, SHUT_RDWR);
    }
  }
  closedir(folder);
}

FakeMmcCloud::RecordedRequest record(const httplib::Request& request) {
  FakeMmcCloud::RecordedRequest recorded{request.method, request.path, "", {}, request.body};
  // The query is kept undecoded, as everything after the first question mark, and stays empty when
  // there is none.
  if (const auto mark = request.target.find('?'); mark != std::string::npos) {
    recorded.query = request.target.substr(mark + 1);
  }
  for (const auto& [name, value] : request.headers) {
    // Restores what the client sent: the saved type goes back under its usual name, while the
    // substitute Content-Type and the address entries that the server library adds to the headers
    // are left out.
    if (name == kOriginalType) {
      recorded.headers.emplace_back("Content-Type", value);
    } else if (name != "Content-Type" && name != "REMOTE_ADDR" && name != "REMOTE_PORT" &&
               name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
      recorded.headers.emplace_back(name, value);
    }
  }
  return recorded;
}

void answer_json(httplib::Response& response, int status, const ordered_json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

}  // namespace

FakeMmcCloud::FakeMmcCloud() {
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    if (request.path == kEnrichPath && request.has_header("Content-Type")) {
      // The request object is the server's own, not const: only this step sees it so.
      auto& headers = const_cast<httplib::Request&>(request).headers;
      // Copied before the erase, which destroys the header it comes from. The swap has to happen
      // in this step because the library picks its way of reading the body from Content-Type after
      // pre-routing.
      const std::string type = request.get_header_value("Content-Type");
      headers.erase("Content-Type");
      headers.emplace(kOriginalType, type);
      headers.emplace("Content-Type", "application/octet-stream");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Post(kEnrichPath, [this](const httplib::Request& request, httplib::Response& response) {
    handle_enrich(request, response);
  });
  server_->Get(kUsagePath, [this](const httplib::Request& request, httplib::Response& response) {
    handle_usage(request, response);
  });
  server_->Post("/_fake/mode",
                [this](const httplib::Request& request, httplib::Response& response) {
                  handle_control(request, response);
                });
  server_->Get("/_fake/requests", [this](const httplib::Request&, httplib::Response& response) {
    handle_report(response);
  });
  // Started only after every route is registered. The port is kept because enrich_url and hang_up
  // both need it.
  server_.start();
  port_ = server_.port();
}

// The flag is set under the mutex so that a waiting handler cannot miss it between testing it and
// going to sleep. Waking the waiters comes before the server stops, so that a slow handler does
// not sit out its full delay.
FakeMmcCloud::~FakeMmcCloud() {
  {
    const std::lock_guard guard(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();  // slow answers end now
  server_.stop();
}

std::string FakeMmcCloud::enrich_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + kEnrichPath;
}

void FakeMmcCloud::set_enrich_mode(EnrichMode mode) {
  const std::lock_guard guard(mutex_);
  enrich_mode_ = mode;
}

void FakeMmcCloud::set_usage_mode(UsageMode mode) {
  const std::lock_guard guard(mutex_);
  usage_mode_ = mode;
}

// Sets the figures that later answers start from. After set_quota(100, 5) a usage request reports
// 95 remaining, and the next successful enrichment reports 6 calls today.
void FakeMmcCloud::set_quota(int daily_limit, int calls_today) {
  const std::lock_guard guard(mutex_);
  daily_limit_ = daily_limit;
  calls_today_ = calls_today;
}

void FakeMmcCloud::set_delay(std::chrono::milliseconds delay) {
  const std::lock_guard guard(mutex_);
  delay_ = delay;
}

int FakeMmcCloud::enrich_requests() const {
  const std::lock_guard guard(mutex_);
  return enrich_count_;
}

int FakeMmcCloud::usage_requests() const {
  const std::lock_guard guard(mutex_);
  return usage_count_;
}

// Returns a copy, so later requests do not change what the caller holds; empty until the first
// request has arrived.
std::optional<FakeMmcCloud::RecordedRequest> FakeMmcCloud::last_enrich() const {
  const std::lock_guard guard(mutex_);
  return last_enrich_;
}

std::optional<FakeMmcCloud::RecordedRequest> FakeMmcCloud::last_usage() const {
  const std::lock_guard guard(mutex_);
  return last_usage_;
}

std::optional<FakeMmcCloud::EnrichMode> FakeMmcCloud::enrich_mode_named(std::string_view name) {
  for (const auto& [text, mode] : kEnrichModes) {
    if (name == text) return mode;
  }
  return std::nullopt;
}

std::optional<FakeMmcCloud::UsageMode> FakeMmcCloud::usage_mode_named(std::string_view name) {
  for (const auto& [text, mode] : kUsageModes) {
    if (name == text) return mode;
  }
  return std::nullopt;
}

// Returns true once the delay has passed and false when the object is being destroyed. The lock is
// released during the wait, so other requests go on, and a set_delay made meanwhile affects only
// later waits.
bool FakeMmcCloud::wait_delay() {
  std::unique_lock lock(mutex_);
  return !stopping_.wait_for(lock, delay_, [this] { return stopped_; });
}

void FakeMmcCloud::handle_enrich(const httplib::Request& request, httplib::Response& response) {
  EnrichMode mode;
  {
    const std::lock_guard guard(mutex_);
    // Counted and recorded before any check, so malformed requests show up in the figures too. The
    // mode is copied under the same lock, so a change made while this request is being answered
    // applies only to later ones.
    ++enrich_count_;
    last_enrich_ = record(request);
    mode = enrich_mode_;
  }
  ordered_json queries;
  try {
    // The check comes before the mode is looked at, so a malformed request gets 400 even when the
    // mode is unauthorized or hang_up.
    queries = queries_of(request);
  } catch (const std::exception& error) {
    answer_json(response, 400, {{"message", std::string("malformed request: ") + error.what()}});
    return;
  }
  switch (mode) {
    case EnrichMode::quota_message:
      return answer_json(response, 429, {{"message", "m"}});
    case EnrichMode::quota_text:
      response.status = 429;
      return response.set_content("<html>slow down</html>", "text/html");
    case EnrichMode::unauthorized:
      response.status = 401;
      return;
    case EnrichMode::forbidden:
      response.status = 403;
      return;
    case EnrichMode::server_error:
      response.status = 500;
      return;
    case EnrichMode::error_only:
      return answer_json(response, 200, {{"error", "x"}});
    case EnrichMode::not_json:
      // No status is set here, so the library sends its default of 200: a success whose body
      // cannot be parsed.
      return response.set_content("not json", "text/plain");
    case EnrichMode::json_array:
      return answer_json(response, 200, ordered_json::array({1, 2}));
    case EnrichMode::hang_up:
      return hang_up(request, port_);
    case EnrichMode::slow:
      // False means shutdown, so the handler leaves without building a reply.
      if (!wait_delay()) return;
      break;
    // The plain success mode and the two that add an "error" field to the results go on to the
    // common reply below.
    default:
      break;
  }
  ordered_json reply = {{"results", ordered_json::array()}};
  // One result per query in the order of the queries, so that a client can pair them by position.
  for (const auto& query : queries) reply["results"].push_back(fields_for(query));
  if (mode == EnrichMode::results_with_error) reply["error"] = "x";
  if (mode == EnrichMode::results_with_empty_error) reply["error"] = "";
  const std::lock_guard guard(mutex_);
  // Only answers that get this far use up a call; refused and failing modes leave the figure
  // alone. Passing the limit does not change the answer by itself, as 429 comes only from the
  // quota modes.
  ++calls_today_;
  reply["mmc_model_sec"] = 0.05;
  reply["mmc_request_sec"] = 0.08;
  reply["mmc_daily_limit"] = daily_limit_;
  reply["mmc_calls_today"] = calls_today_;
  // The number counts every enrichment request, refused ones too: after a single malformed
  // request, the next one is answered with "fake-2".
  reply["mmc_request_id"] = "fake-" + std::to_string(enrich_count_);
  answer_json(response, 200, reply);
}

void FakeMmcCloud::handle_usage(const httplib::Request& request, httplib::Response& response) {
  UsageMode mode;
  ordered_json figures;
  {
    const std::lock_guard guard(mutex_);
    ++usage_count_;
    last_usage_ = record(request);
    mode = usage_mode_;
    // Taken when the request arrives, so a slow answer reports the figures from before its delay.
    // Asking for usage does not count as a call, and the remainder goes negative once calls exceed
    // the limit: 10 allowed and 12 made gives -2.
    figures = {{"mmc_daily_limit", daily_limit_},
               {"mmc_calls_today", calls_today_},
               {"mmc_remaining", daily_limit_ - calls_today_},
               {"plan", "fake"}};
  }
  switch (mode) {
    case UsageMode::empty_object:
      return answer_json(response, 200, ordered_json::object());
    case UsageMode::no_remaining:
      // Removes just this key, so a client sees the limit and today's calls but has to do without
      // the remainder.
      figures.erase("mmc_remaining");
      return answer_json(response, 200, figures);
    case UsageMode::not_found:
      response.status = 404;
      return;
    case UsageMode::unauthorized:
      response.status = 401;
      return;
    case UsageMode::forbidden:
      response.status = 403;
      return;
    case UsageMode::server_error:
      response.status = 500;
      return;
    case UsageMode::slow:
      if (!wait_delay()) return;
      break;
    case UsageMode::ok:
      break;
  }
  answer_json(response, 200, figures);
}

void FakeMmcCloud::handle_control(const httplib::Request& request, httplib::Response& response) {
  try {
    const auto change = ordered_json::parse(request.body);
    const std::lock_guard guard(mutex_);
    if (change.contains("enrich")) {
      // An unknown name gives an empty optional, whose value() throws, and the handler below
      // answers 400.
      enrich_mode_ = enrich_mode_named(change["enrich"].get<std::string>()).value();
    }
    if (change.contains("usage")) {
      usage_mode_ = usage_mode_named(change["usage"].get<std::string>()).value();
    }
    // A key that is absent keeps the present figure, so a change may name just the settings it
    // wants to alter.
    daily_limit_ = change.value("daily_limit", daily_limit_);
    calls_today_ = change.value("calls_today", calls_today_);
    answer_json(response, 200, {{"ok", true}});
  } catch (const std::exception& error) {
    answer_json(response, 400, {{"message", error.what()}});
  }
}

void FakeMmcCloud::handle_report(httplib::Response& response) const {
  const std::lock_guard guard(mutex_);
  ordered_json report = {{"enrich_count", enrich_count_}, {"usage_count", usage_count_}};
  // The entry is left out until an enrichment request has arrived. Headers go out as [name, value]
  // pairs, which keeps repeated names, and the body is given by its size alone, as it holds raw
  // image bytes that JSON text cannot carry directly.
  if (last_enrich_) {
    ordered_json headers = ordered_json::array();
    for (const auto& [name, value] : last_enrich_->headers) headers.push_back({name, value});
    report["last_enrich"] = {{"headers", headers},
                             {"query", last_enrich_->query},
                             {"body_size", last_enrich_->body.size()}};
  }
  answer_json(response, 200, report);
}

}  // namespace tavrin::testing
