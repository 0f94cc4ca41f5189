// The TCP ports on which processes of this machine listen, with each listener's address and
// PID, read from the operating system's own tools: ss, else netstat, else lsof.
//
//   for (const Listener& listener : list_listening_ports()) probe(listener.address, listener.port);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::daemon {

struct Listener {
  std::string address{};  // as printed, without brackets: "127.0.0.1", "::", "*", "0.0.0.0"
  int port = 0;
  int pid = 0;

  bool operator==(const Listener&) const = default;
};

// The PID of an ss line (its first "pid=N") or of a netstat line (a last field "N/prog");
// nullopt when the line names none (a dash, a peer address) or the number is not a PID.
[[nodiscard]] std::optional<int> extract_pid_from_ss_line(std::string_view line);

// The listeners of `ss -tlnp` or `netstat -tlnp` output, in order, not de-duplicated.
[[nodiscard]] std::vector<Listener> parse_ss_listing(std::string_view output);

// The listeners of `lsof -nP -iTCP -sTCP:LISTEN` output (title line first), in order.
[[nodiscard]] std::vector<Listener> parse_lsof_listing(std::string_view output);

// The first listener of each port, in the tool's order. A missing or failing tool (or one
// printing nothing) passes to the next; all failing gives an empty list. Never throws.
[[nodiscard]] std::vector<Listener> list_listening_ports();

// The port of the first listener with that PID.
[[nodiscard]] std::optional<Listener> listener_of_pid(int pid);

// The listener on that port.
[[nodiscard]] std::optional<Listener> listener_on_port(int port);

}  // namespace tavrin::daemon
