// Feeds arbitrary bytes to the language server as its input, split in two
// reads at a point the input chooses. Whatever comes, the server must not
// crash or throw, and everything it writes must be whole messages whose
// bodies are JSON objects. The first byte chooses whether an initialize and
// an open document come first, so that the requests reach the documents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lsp/message.h"
#include "lsp/server.h"

static std::string framed(std::string_view body) { return rf2::lsp::frame(body); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string out;
  rf2::lsp::Server server([&](std::string_view bytes) { out.append(bytes); });
  auto now = rf2::lsp::Clock::now();
  if (data[0] & 1) {
    server.receive(
        framed(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}})"),
        now);
    server.receive(
        framed(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
               R"({"uri":"file:///f.ref","version":1,"text":"GO = <F 'x'>\nF e.1 = e.1\n"}}})"),
        now);
  }
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t cut = size > 1 ? data[1] % (in.size() + 1) : 0;
  server.receive(in.substr(0, cut), now);
  if (!server.exited()) server.receive(in.substr(cut), now);
  server.tick(now + std::chrono::hours(1));
  rf2::lsp::MessageReader reader;
  reader.feed(out);
  std::string body;
  rf2::lsp::MessageReader::Result r;
  while ((r = reader.next(body)) == rf2::lsp::MessageReader::Result::Message) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) std::abort();
  }
  if (r != rf2::lsp::MessageReader::Result::NeedMore || reader.buffered() != 0) std::abort();
  return 0;
}
