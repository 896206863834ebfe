// rf2-lsp: a Language Server Protocol server for Refal-2 on the compiler
// library. One thread: messages are handled in the order they come, and the
// diagnostics of a changed document are published once the client has
// been quiet for the debounce delay.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rf2::lsp {

using Clock = std::chrono::steady_clock;

class Server {
 public:
  // `write` receives each outgoing message, framed.
  explicit Server(std::function<void(std::string_view)> write);
  ~Server();

  // Reads input bytes and handles every whole message among them.
  void receive(std::string_view bytes, Clock::time_point now);
  // Publishes the diagnostics that are due.
  void tick(Clock::time_point now);
  // When the next diagnostics fall due, if any wait.
  std::optional<Clock::time_point> deadline() const;
  // The input has ended.
  void end_of_input();

  bool exited() const;
  // 0 after shutdown then exit (or the end of input after shutdown), 1 otherwise.
  int exit_code() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Serves the protocol on the two descriptors until exit or the end of input;
// returns the exit status.
int serve(int in_fd, int out_fd);

}  // namespace rf2::lsp
