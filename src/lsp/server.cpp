/*
 * Runs a language server for Refal-2 sources, speaking JSON-RPC over a pair of file descriptors.
 * serve() polls the input and hands the bytes to Server::receive, which cuts them into messages;
 * handle() sorts each into a request, which is answered, or a notification, which is not.
 * Notifications edit the open documents and set a time for publishing diagnostics; tick()
 * publishes what is due and deadline() tells the loop how long to sleep. Requests work on an
 * analysis made at first need and kept until the text changes. Apart from exit, nothing is served
 * before initialize or after shutdown.
 */
#include "lsp/server.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "lsp/analysis.h"
#include "lsp/document.h"
#include "lsp/message.h"
#include "lsp/reference.h"

namespace rf2::lsp {

using json = nlohmann::json;

namespace {

// JSON-RPC and LSP error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kServerNotInitialized = -32002;
constexpr int kRequestFailed = -32803;

// Carries an error code from deep inside a request up to handle(), which turns it into an error
// response. It does not derive from std::exception, so it needs its own catch clause there.
struct RpcError {
  int code;
  std::string message;
};

// Ends the current request with an error response. In a notification the same throw is swallowed
// by handle(), so the client hears nothing of it.
[[noreturn]] void fail(int code, std::string message) { throw RpcError{code, std::move(message)}; }

// The legend sent by initialize(). A token refers to its type by index into this array, so the
// order must match enum TokenType below: TString is 2 and "string" stands at index 2.
const char* const kTokenTypes[] = {"function", "variable", "string",
                                   "number",   "keyword",  "comment"};
// Modifiers travel as a bit set, bit k standing for entry k: semantic_tokens() sets 1 for a
// declaration and 2 for defaultLibrary, and 3 means both. Reordering the array changes what those
// bits mean to the client.
const char* const kTokenModifiers[] = {"declaration", "defaultLibrary"};
enum TokenType { TFunction, TVariable, TString, TNumber, TKeyword, TComment };

// One document the client has open. Whoever changes doc must clear analysed, since the spans and
// indices in analysis describe the text it was made from. publish_at holds the time the next
// diagnostics are due and is empty when none are pending.
struct OpenDoc {
  Document doc;
  bool analysed = false;
  Analysis analysis;
  std::optional<Clock::time_point> publish_at;
};

// A variable's identity within its sentence: e1, E1 and e.1 are one.
std::string var_identity(std::string_view written) {
  if (written.empty()) return {};
  char t = char(std::toupper(uint8_t(written[0])));
  // T and W name the same type, so t1 and w.1 both come out as "W1". The case of the index is
  // kept: ea gives "Ea" and eA gives "EA", two different variables.
  if (t == 'T') t = 'W';
  std::string_view id = written.substr(1);
  if (!id.empty() && id[0] == '.') id.remove_prefix(1);
  return std::string(1, t) + std::string(id);
}

// Accepts a name made wholly of name characters whose first one may also start a name. Empty text
// is refused before s[0] is read.
bool valid_name(std::string_view s) {
  if (s.empty() || !is_name_start(uint8_t(s[0]))) return false;
  for (char c : s)
    if (!is_name_char(uint8_t(c))) return false;
  return true;
}

// A variable as written: a type letter, then one letter or digit, or a dot
// and a name of letters, digits, '_' and '-'.
bool valid_variable(std::string_view s) {
  if (s.size() < 2 || !std::strchr("SWEVTswevt", s[0])) return false;
  // The dotted form needs at least one character after the dot: "e.x1" passes and "e." does not.
  // Without a dot the index is a single letter or digit, so "e1" passes and "e12" must be written
  // "e.12".
  if (s[1] == '.') {
    if (s.size() < 3) return false;
    for (char c : s.substr(2))
      if (!is_name_char(uint8_t(c))) return false;
    return true;
  }
  return s.size() == 2 && std::isalnum(uint8_t(s[1]));
}

// Deeper than any message of the protocol nests.
constexpr int kMaxDepth = 256;

// Scans the raw bytes once, without recursion, and stops at the first bracket that goes beyond
// kMaxDepth. Brackets inside strings do not count, so the scan has to follow quotes and skip the
// character after a backslash: in "a\"[" the escaped quote does not end the string, and the
// bracket stays text.
bool too_deep(std::string_view body) {
  int depth = 0;
  bool quote = false;
  for (size_t k = 0; k < body.size(); ++k) {
    char c = body[k];
    if (quote) {
      if (c == '\\')
        ++k;
      else if (c == '"')
        quote = false;
    } else if (c == '"') {
      quote = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

// The whole state of a session and the code that works on it. Everything runs on the caller's
// thread, and the times come in as arguments, so nothing here reads the clock.
struct Server::Impl {
  std::function<void(std::string_view)> write;
  MessageReader reader;
  // The stages of the session. initialized and shut_down decide which messages are accepted,
  // shut_down also decides the exit code, and exited stops reading and publishing.
  bool initialized = false, shut_down = false, exited = false;
  // The unit of the character offsets exchanged with the client, settled by initialize().
  // Positions have to be converted with it in both directions, because the analysis counts bytes.
  Encoding enc = Encoding::Utf16;
  // How long the text must rest after a change before diagnostics are published; the client may
  // set it in initialize().
  std::chrono::milliseconds debounce{150};
  std::map<std::string, OpenDoc> docs;

  // ---- output ----------------------------------------------------------

  void send(const json& msg) {
    // The replace handler puts a substitute character for bytes that are not valid UTF-8. Source
    // text is quoted in hovers and rename placeholders, and with the default handler a stray byte
    // in it would make dump() throw.
    write(frame(msg.dump(-1, ' ', false, json::error_handler_t::replace)));
  }
  void respond(const json& id, json result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }
  void respond_error(const json& id, int code, const std::string& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
  }
  void notify(const std::string& method, json params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  // ---- input -----------------------------------------------------------

  void receive(std::string_view bytes, Clock::time_point now) {
    // One read may bring half a message or several, so the reader collects the bytes and the loop
    // drains whatever is complete. The loop tests exited each time round, so messages that follow
    // exit in the same chunk are not handled.
    reader.feed(bytes);
    std::string body;
    while (!exited) {
      auto r = reader.next(body);
      if (r == MessageReader::Result::NeedMore) break;
      if (r == MessageReader::Result::Error) {
        // On an error the reader puts its explanation, not a message, into body. No id is known at
        // this point, hence the null one, and reading goes on with the next message.
        respond_error(nullptr, kParseError, body);
        continue;
      }
      handle(body, now);
    }
  }

  void handle(const std::string& body, Clock::time_point now) {
    // The JSON library builds and frees nested values recursively: a body
    // nested deeper than any message of the protocol is refused unread.
    if (too_deep(body)) {
      respond_error(
          nullptr, kParseError,
          "the message nests arrays and objects deeper than " + std::to_string(kMaxDepth));
      return;
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, which is tested
    // on the next line.
    json msg = json::parse(body, nullptr, false);
    if (msg.is_discarded()) {
      respond_error(nullptr, kParseError, "the message is no JSON text");
      return;
    }
    if (!msg.is_object()) {
      respond_error(nullptr, kInvalidRequest, "a message is a JSON object");
      return;
    }
    // The presence of an id is what makes a message a request. An explicit null id counts as
    // present, so such a message is answered, with a null id.
    bool has_id = msg.contains("id");
    json id = has_id ? msg["id"] : json(nullptr);
    if (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null()) {
      respond_error(nullptr, kInvalidRequest, "a request's id is a number or a string");
      return;
    }
    auto m = msg.find("method");
    if (m == msg.end()) {
      // A response to a request of the server's: it sends none that need one.
      if (msg.contains("result") || msg.contains("error")) return;
      respond_error(id, kInvalidRequest, "a request names its method");
      return;
    }
    if (!m->is_string()) {
      respond_error(id, kInvalidRequest, "the method is a string");
      return;
    }
    std::string method = *m;
    // Missing parameters become an empty object, so a handler that needs a key fails in at() with
    // a JSON exception, reported below as bad parameters. An explicit null stays null.
    json params = msg.contains("params") ? msg["params"] : json::object();
    if (!has_id) {
      try {
        notification(method, params, now);
      } catch (...) {
        // A notification gets no answer, not even for bad parameters.
      }
      return;
    }
    // The order of the handlers matters: json::exception derives from std::exception, so it must
    // be caught first to be reported as bad parameters and not as an internal error.
    try {
      respond(id, request(method, params));
    } catch (const RpcError& e) {
      respond_error(id, e.code, e.message);
    } catch (const json::exception& e) {
      respond_error(id, kInvalidParams, std::string("bad parameters: ") + e.what());
    } catch (const std::exception& e) {
      respond_error(id, kInternalError, e.what());
    }
  }

  // ---- lifecycle and documents ------------------------------------------

  json request(const std::string& method, const json& params) {
    // Shutdown is tested before anything else, so even a second initialize after it gets this
    // answer. The exit message is a notification and does not pass through here.
    if (shut_down) fail(kInvalidRequest, "the server has shut down: only exit is accepted");
    if (method == "initialize") {
      if (initialized) fail(kInvalidRequest, "initialize was already received");
      initialized = true;
      return initialize(params);
    }
    if (!initialized) fail(kServerNotInitialized, "initialize must come first");
    if (method == "shutdown") {
      // Only marks the session: the process goes on until exit arrives or the input ends, and
      // exit_code() then returns 0 because of this flag.
      shut_down = true;
      return nullptr;
    }
    if (method == "textDocument/definition") return definition(params);
    if (method == "textDocument/references") return references(params);
    if (method == "textDocument/documentHighlight") return highlight(params);
    if (method == "textDocument/hover") return hover(params);
    if (method == "textDocument/documentSymbol") return symbols(params);
    if (method == "textDocument/completion") return completion(params);
    if (method == "textDocument/prepareRename") return prepare_rename(params);
    if (method == "textDocument/rename") return rename(params);
    if (method == "textDocument/semanticTokens/full") return semantic_tokens(params);
    fail(kMethodNotFound, "unknown method " + method);
  }

  void notification(const std::string& method, const json& params, Clock::time_point now) {
    // Handled before the state check, so that a client can end the server without ever having sent
    // initialize.
    if (method == "exit") {
      exited = true;
      return;
    }
    if (!initialized || shut_down) return;
    if (method == "textDocument/didOpen") {
      const json& td = params.at("textDocument");
      // Opening a URI that is already open reuses its entry and replaces the text.
      OpenDoc& d = docs[td.at("uri").get<std::string>()];
      d.doc.set_text(td.at("text").get<std::string>());
      d.doc.version = td.value("version", 0);
      d.analysed = false;
      // Due at once: Server::receive() ticks with the same time after the whole chunk is handled,
      // so the first diagnostics go out without the debounce delay.
      d.publish_at = now;
    } else if (method == "textDocument/didChange") {
      const json& td = params.at("textDocument");
      auto it = docs.find(td.at("uri").get<std::string>());
      if (it == docs.end()) return;
      OpenDoc& d = it->second;
      // The changes apply one after the other, and the positions of each refer to the text the
      // previous one left. They must not be reordered or resolved ahead of time. A change without
      // a range replaces the whole text.
      for (const json& c : params.at("contentChanges")) {
        std::string text = c.at("text").get<std::string>();
        if (!c.contains("range")) {
          d.doc.set_text(std::move(text));
          continue;
        }
        size_t from = 0, to = 0;
        const json& r = c.at("range");
        // A position past the last line stands for the end of the text.
        if (!d.doc.offset(pos_of(r.at("start")), enc, from)) from = d.doc.text().size();
        if (!d.doc.offset(pos_of(r.at("end")), enc, to)) to = d.doc.text().size();
        // An end that lies before the start is raised to the start, so a reversed range becomes a
        // plain insertion and replace() receives from <= to.
        d.doc.replace(from, std::max(from, to), text);
      }
      d.doc.version = td.value("version", d.doc.version);
      d.analysed = false;
      // Each change moves the time forward, so a run of keystrokes yields one publication. With
      // 150 ms, changes at 0, 100 and 200 ms are published at 350 ms. A request arriving in
      // between still sees the new text, since doc_of() analyses it at once.
      d.publish_at = now + debounce;
    } else if (method == "textDocument/didClose") {
      auto it = docs.find(params.at("textDocument").at("uri").get<std::string>());
      if (it == docs.end()) return;
      // An empty list clears the diagnostics the client still shows. It has to be sent before the
      // erase, which destroys the key that it->first refers to. A pending publication goes away
      // with the entry.
      notify("textDocument/publishDiagnostics",
             {{"uri", it->first}, {"diagnostics", json::array()}});
      docs.erase(it);
    }
  }

  json initialize(const json& params) {
    if (!params.is_object()) fail(kInvalidParams, "initialize takes an object");
    // UTF-8 positions when the client offers them, else the default UTF-16.
    std::string encoding = "utf-16";
    // The JSON pointer reads the nested setting in one step and gives an empty array when a level
    // is missing. It needs params to be an object, which is checked above. UTF-8 wins wherever it
    // stands in the client's list.
    auto general =
        params.value("/capabilities/general/positionEncodings"_json_pointer, json::array());
    if (general.is_array())
      for (const auto& e : general)
        if (e == "utf-8") {
          enc = Encoding::Utf8;
          encoding = "utf-8";
        }
    // Optional settings are lenient: a debounceMs that is missing or not an integer leaves the
    // default, and others are clamped, so -5 becomes 0 and 60000 becomes 10000.
    auto opts = params.find("initializationOptions");
    if (opts != params.end() && opts->is_object()) {
      auto ms = opts->find("debounceMs");
      if (ms != opts->end() && ms->is_number_integer())
        debounce = std::chrono::milliseconds(std::clamp(ms->get<long long>(), 0ll, 10000ll));
    }
    json types = json::array(), mods = json::array();
    for (const char* t : kTokenTypes) types.push_back(t);
    for (const char* m : kTokenModifiers) mods.push_back(m);
    // What is announced here must agree with request() and notification(): each provider has its
    // branch there, and didChange accepts the ranged edits the sync setting asks for. The trigger
    // characters are the two after which completion() offers functions alone.
    return {{"capabilities",
             {{"positionEncoding", encoding},
              {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
              {"definitionProvider", true},
              {"referencesProvider", true},
              {"documentHighlightProvider", true},
              {"hoverProvider", true},
              {"documentSymbolProvider", true},
              {"completionProvider", {{"triggerCharacters", {"<", "/"}}}},
              {"renameProvider", {{"prepareProvider", true}}},
              {"semanticTokensProvider",
               {{"legend", {{"tokenTypes", types}, {"tokenModifiers", mods}}}, {"full", true}}}}},
            {"serverInfo", {{"name", "rf2-lsp"}, {"version", RF2_VERSION}}}};
  }

  // ---- positions ------------------------------------------------------

  static LspPos pos_of(const json& p) {
    if (!p.is_object()) fail(kInvalidParams, "a position is an object");
    const json& l = p.at("line");
    const json& c = p.at("character");
    if (!l.is_number_integer() || !c.is_number_integer())
      fail(kInvalidParams, "a position's line and character are integers");
    return {l.get<long long>(), c.get<long long>()};
  }

  // Finds the request's document and makes sure its analysis is current; handlers start here and
  // then use d.analysis freely. The reference, and pointers taken into the analysis, hold until
  // the document is next edited or closed, which cannot happen during a request.
  OpenDoc& doc_of(const json& params) {
    if (!params.is_object()) fail(kInvalidParams, "the parameters are an object");
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    auto it = docs.find(uri);
    if (it == docs.end()) fail(kInvalidParams, "the document is not open: " + uri);
    OpenDoc& d = it->second;
    if (!d.analysed) {
      d.analysis = analyze(d.doc.text());
      d.analysed = true;
    }
    return d;
  }

  // The compiler's line and column (from 1) of the request's position.
  std::pair<int, int> where(const OpenDoc& d, const json& params) {
    LspPos p = pos_of(params.at("position"));
    size_t off = 0;
    // Unlike in didChange, a line past the end is an error here, since nothing can stand there.
    if (!d.doc.offset(p, enc, off))
      fail(kInvalidParams, "line " + std::to_string(p.line) + " is outside the document (" +
                               std::to_string(d.doc.line_count()) + " lines)");
    // Goes through the byte offset to change units: the client counts from 0 in its own encoding,
    // the analysis from 1 in bytes. If an "é" precedes the cursor on the first line, UTF-16
    // character 1 is byte 2 and the result is {1, 3}.
    LspPos bytes = d.doc.position(off, Encoding::Utf8);
    return {int(bytes.line) + 1, int(bytes.character) + 1};
  }

  // The way back from where(): a line and byte column counted from 1 become a position in the
  // client's encoding.
  json position(const OpenDoc& d, int line, int col) {
    LspPos p = d.doc.position(line, col, enc);
    return {{"line", p.line}, {"character", p.character}};
  }
  json range(const OpenDoc& d, const Span& s) {
    return {{"start", position(d, s.line, s.col)}, {"end", position(d, s.line, s.col + s.len)}};
  }
  json location(const std::string& uri, const OpenDoc& d, const Span& s) {
    return {{"uri", uri}, {"range", range(d, s)}};
  }
  // Returns a reference into params, not a copy, so it is valid only as long as the request's
  // parameters are.
  const std::string& uri_of(const json& params) {
    return params.at("textDocument").at("uri").get_ref<const std::string&>();
  }

  // ---- what stands at a position --------------------------------------

  static bool covers(const Span& s, int line, int col) {
    // The end is included, so a cursor just behind the last character still hits: a name at column
    // 3 of length 4 covers columns 3 to 7. Where two spans touch, the one listed first is found.
    return s.line == line && col >= s.col && col <= s.col + s.len;
  }
  static const NameOcc* name_at(const Analysis& a, int line, int col) {
    for (const auto& n : a.names)
      if (covers(n.at, line, col)) return &n;
    return nullptr;
  }
  static const VarOcc* var_at(const Analysis& a, int line, int col) {
    for (const auto& v : a.vars)
      if (covers(v.at, line, col)) return &v;
    return nullptr;
  }
  static const DirectiveInfo* directive_at(const Analysis& a, int line, int col) {
    for (const auto& d : a.directives)
      if (covers(d.at, line, col)) return &d;
    return nullptr;
  }

  // The occurrence that defines a name in the program: its label, or its
  // place in EMPTY, SWAP or EXTRN.
  static const NameOcc* definition_of(const Analysis& a, const std::string& name) {
    auto it = a.definitions.find(name);
    // definitions maps a name to an index into a.names, so the returned pointer lives as long as
    // the analysis.
    return it == a.definitions.end() ? nullptr : &a.names[size_t(it->second)];
  }

  // Every occurrence of what stands at the position, definition first.
  std::vector<Span> occurrences(const Analysis& a, int line, int col, bool with_definition,
                                std::vector<bool>* defining = nullptr) {
    std::vector<Span> out;
    auto add = [&](const Span& s, bool def) {
      // With with_definition false the defining occurrence is left out. defining is filled in step
      // with out, so that index k means the same occurrence in both.
      if (!def || with_definition) {
        out.push_back(s);
        if (defining) defining->push_back(def);
      }
    };
    if (const VarOcc* v = var_at(a, line, col)) {
      bool first = true;
      for (const auto& o : a.vars)
        if (o.sentence == v->sentence && o.var == v->var) {
          // Just the first occurrence can count as the definition, and only if it is marked left;
          // later ones are uses, even when they are marked left too.
          add(o.at, first && o.left);
          first = false;
        }
      return out;
    }
    if (const NameOcc* n = name_at(a, line, col)) {
      // Mnemonics are kept apart from program names. A function that happens to be spelled like a
      // mnemonic does not match it, nor the other way round.
      bool mnemonic = n->role == Role::Mnemonic;
      for (const auto& o : a.names) {
        if (o.name != n->name || (o.role == Role::Mnemonic) != mnemonic) continue;
        add(o.at, o.role == Role::Define || o.role == Role::Declare);
      }
    }
    return out;
  }

  // ---- requests -------------------------------------------------------

  json definition(const json& params) {
    OpenDoc& d = doc_of(params);
    auto [line, col] = where(d, params);
    const Analysis& a = d.analysis;
    if (const VarOcc* v = var_at(a, line, col)) {
      // A variable has no declaration of its own, so its first occurrence in the sentence serves
      // as one. The loop returns at the latest at v itself, which is in a.vars.
      for (const auto& o : a.vars)
        if (o.sentence == v->sentence && o.var == v->var) return location(uri_of(params), d, o.at);
    }
    const NameOcc* n = name_at(a, line, col);
    if (!n || n->role == Role::Mnemonic) return nullptr;
    const NameOcc* def = definition_of(a, n->name);
    if (!def) return nullptr;  // a built-in or a library function
    return location(uri_of(params), d, def->at);
  }

  json references(const json& params) {
    OpenDoc& d = doc_of(params);
    auto [line, col] = where(d, params);
    // A client that does not send the context gets the declaration as well.
    bool with = params.value("/context/includeDeclaration"_json_pointer, true);
    json out = json::array();
    for (const Span& s : occurrences(d.analysis, line, col, with))
      out.push_back(location(uri_of(params), d, s));
    return out;
  }

  json highlight(const json& params) {
    OpenDoc& d = doc_of(params);
    auto [line, col] = where(d, params);
    std::vector<bool> def;
    json out = json::array();
    auto spans = occurrences(d.analysis, line, col, true, &def);
    for (size_t k = 0; k < spans.size(); ++k)
      out.push_back({{"range", range(d, spans[k])}, {"kind", def[k] ? 3 : 2}});
    return out;
  }

  static std::string fenced(const std::string& code) { return "```refal2\n" + code + "\n```"; }

  // Builds the hover text for a name used as a function. What the program defines or declares
  // comes first, and the reference is asked only when that gives no answer, so a function of the
  // program hides a built-in of the same name.
  std::string describe_function(const Analysis& a, const std::string& name) {
    const NameOcc* def = definition_of(a, name);
    if (def && def->role == Role::Define) {
      for (const auto& f : a.functions) {
        // The line is compared as well as the name, so that with several labels of one name the
        // text describes the one definition_of() leads to.
        if (f.name != name || f.at.line != def->at.line) continue;
        std::string where = "function " + name + ", line " + std::to_string(f.at.line);
        if (f.first_sentence < 0)
          return fenced(name) + "\n\n" + where + ": no sentence (every activation fails)";
        const SentenceInfo& s = a.sentences[size_t(f.first_sentence)];
        // Imitates the layout of the source: a sentence on the label's line follows the name after
        // one space, one that starts further down gets a line of its own.
        std::string first = s.at.line == f.at.line ? name + " " + s.text : name + "\n  " + s.text;
        return fenced(first) + "\n\n" + where;
      }
    }
    if (def && def->role == Role::Declare) {
      std::string line = ", line " + std::to_string(def->at.line);
      if (def->list == 'E') return "**" + name + "**: an EMPTY function" + line;
      if (def->list == 'S') return "**" + name + "**: a SWAP cell" + line;
      // EXTRN: the mnemonic it names, or the name itself.
      std::string target = name;
      // The mnemonic, if given, is the next entry of a.names on the same line. For EXTRN PLUS(ADD)
      // the entry after PLUS is ADD with the role Mnemonic, and ADD's description is shown. The
      // index is found by comparing addresses because definition_of() returns a pointer.
      for (size_t k = 0; k < a.names.size(); ++k)
        if (&a.names[k] == def && k + 1 < a.names.size() && a.names[k + 1].role == Role::Mnemonic &&
            a.names[k + 1].at.line == def->at.line)
          target = a.names[k + 1].name;
      std::string head = "**" + name + "**: EXTRN" + line;
      if (const RefEntry* r = find_reference(target)) return head + "\n\n" + markdown(*r);
      return head;
    }
    if (const RefEntry* r = find_reference(name)) return markdown(*r);
    return "**" + name + "**: no function of this name is defined";
  }

  json hover(const json& params) {
    OpenDoc& d = doc_of(params);
    auto [line, col] = where(d, params);
    const Analysis& a = d.analysis;
    std::string text;
    Span at;
    // Tried in the order variable, name, directive; the first hit supplies both the text and the
    // range. Nothing found gives null, which means no hover.
    if (const VarOcc* v = var_at(a, line, col)) {
      const SentenceInfo& s = a.sentences[size_t(v->sentence)];
      const auto& decl = s.vars[size_t(v->var)];
      static const std::map<char, std::string> kinds = {{'S', "one symbol"},
                                                        {'W', "one term"},
                                                        {'E', "any expression"},
                                                        {'V', "a non-empty expression"}};
      auto k = kinds.find(decl.type);
      text = "**" + decl.written + "**: " + std::string(1, decl.type) + " variable (" +
             (k == kinds.end() ? "" : k->second) + ") of the sentence on line " +
             std::to_string(s.at.line);
      at = v->at;
    } else if (const NameOcc* n = name_at(a, line, col)) {
      if (n->role == Role::Mnemonic) {
        const RefEntry* r = find_reference(n->name);
        text = r ? markdown(*r) : "**" + n->name + "**: no built-in of this name";
      } else {
        text = describe_function(a, n->name);
      }
      at = n->at;
    } else if (const DirectiveInfo* dir = directive_at(a, line, col)) {
      // The second argument asks for a directive.
      const RefEntry* r = find_reference(dir->keyword, true);
      if (!r) return nullptr;
      text = markdown(*r);
      at = dir->at;
    } else {
      return nullptr;
    }
    return {{"contents", {{"kind", "markdown"}, {"value", text}}}, {"range", range(d, at)}};
  }

  json symbols(const json& params) {
    OpenDoc& d = doc_of(params);
    const Analysis& a = d.analysis;
    // Functions and directives, each in the order of the source, merged.
    std::vector<std::pair<int, json>> syms;
    // Covers the lines from..to in full. Lines count from 1 here but from 0 in Document::line(),
    // and the end column is one past the last byte: a last line of 10 bytes ends at column 11.
    auto whole_lines = [&](int from, int to) {
      size_t end = d.doc.line(size_t(to - 1)).size();
      return json{{"start", position(d, from, 1)}, {"end", position(d, to, int(end) + 1)}};
    };
    for (const auto& f : a.functions)
      syms.emplace_back(f.at.line, json{{"name", f.name},
                                        {"kind", 12},
                                        {"range", whole_lines(f.at.line, f.last_line)},
                                        {"selectionRange", range(d, f.at)}});
    for (const auto& dir : a.directives) {
      json kids = json::array();
      std::string names;
      for (int k = 0; k < dir.names; ++k) {
        // A directive's names are a run of a.names, starting at first_name. The mnemonics among
        // them are skipped, since they name built-ins and not symbols of this program.
        const NameOcc& n = a.names[size_t(dir.first_name + k)];
        if (n.role == Role::Mnemonic) continue;
        names += (names.empty() ? "" : ", ") + n.name;
        kids.push_back({{"name", n.name},
                        {"kind", n.list == 'S' ? 13 : 12},
                        {"range", range(d, n.at)},
                        {"selectionRange", range(d, n.at)}});
      }
      json sym = {{"name", dir.keyword},
                  {"detail", names},
                  {"kind", 3},
                  {"range", whole_lines(dir.at.line, dir.at.line)},
                  {"selectionRange", range(d, dir.at)}};
      if (!kids.empty()) sym["children"] = std::move(kids);
      syms.emplace_back(dir.at.line, std::move(sym));
    }
    // Functions were added before directives, so the list is not in source order yet. The stable
    // sort keeps the order of insertion for symbols on one line.
    std::stable_sort(syms.begin(), syms.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    json out = json::array();
    for (auto& s : syms) out.push_back(std::move(s.second));
    return out;
  }

  json completion(const json& params) {
    OpenDoc& d = doc_of(params);
    auto [line, col] = where(d, params);
    const Analysis& a = d.analysis;
    std::string_view text = d.doc.line(size_t(line - 1));
    // The start of the word before the cursor, and what stands before it.
    size_t k = size_t(col - 1);
    while (k > 0 && is_name_char(uint8_t(text[k - 1]))) --k;
    char before = k > 0 ? text[k - 1] : 0;
    bool only_functions = before == '<' || before == '/';
    json items = json::array();
    std::set<std::string> seen;
    auto add = [&](const std::string& label, int kind, const std::string& detail,
                   const std::string& doc) {
      // The first item with a given label and kind wins. The program's names are added first, so a
      // function of its own keeps its entry when a built-in has the same name. The kind is part of
      // the key, so a variable and a function of one name both appear.
      if (!seen.insert(label + '\n' + std::to_string(kind)).second) return;
      json item = {{"label", label}, {"kind", kind}, {"detail", detail}};
      if (!doc.empty()) item["documentation"] = {{"kind", "markdown"}, {"value", doc}};
      items.push_back(item);
    };
    for (const auto& n : a.names) {
      if (n.role == Role::Define) add(n.name, 3, "function", "");
      if (n.role == Role::Declare)
        add(n.name, n.list == 'S' ? 6 : 3,
            n.list == 'E'   ? "EMPTY"
            : n.list == 'S' ? "SWAP"
                            : "EXTRN",
            "");
    }
    for (const auto& b : builtin_names()) {
      const RefEntry* r = find_reference(b);
      add(b, 3, "built-in function", r ? markdown(*r) : "");
    }
    for (const auto& l : library_names()) {
      const RefEntry* r = find_reference(l);
      add(l, 3, "library function", r ? markdown(*r) : "");
    }
    if (only_functions) return {{"isIncomplete", false}, {"items", items}};
    // At the start of a line that begins with a blank: the directives.
    bool first_word = !text.empty() && (text[0] == ' ' || text[0] == '\t');
    for (size_t j = 0; j < k && first_word; ++j)
      if (text[j] != ' ' && text[j] != '\t') first_word = false;
    if (first_word || text.empty())
      for (const char* w : {"ENTRY", "EXTRN", "EMPTY", "SWAP", "START", "END"}) {
        const RefEntry* r = find_reference(w, true);
        add(w, 14, "directive", r ? markdown(*r) : "");
      }
    // The variables of the sentence the cursor stands in.
    for (const auto& s : a.sentences) {
      // A sentence may run over several lines, and both its first and its last line count.
      if (line < s.at.line || line > s.last_line) continue;
      for (const auto& v : s.vars) add(v.written, 6, std::string(1, v.type) + " variable", "");
    }
    return {{"isIncomplete", false}, {"items", items}};
  }

  // What a rename at the position would change; fails with the reason when
  // nothing there can be renamed.
  struct RenameTarget {
    const VarOcc* var = nullptr;
    const NameOcc* name = nullptr;
  };
  // Shared by prepare_rename() and rename(), so that both refuse the same positions with the same
  // reasons. A name without a definition in the program is refused because no declaration here
  // could carry the new name.
  RenameTarget rename_target(const Analysis& a, int line, int col) {
    if (const VarOcc* v = var_at(a, line, col)) return {v, nullptr};
    const NameOcc* n = name_at(a, line, col);
    if (!n) fail(kRequestFailed, "no function or variable stands here");
    if (n->role == Role::Mnemonic) fail(kRequestFailed, n->name + " is a built-in's mnemonic");
    const NameOcc* def = definition_of(a, n->name);
    if (!def) fail(kRequestFailed, n->name + " is not defined in this program");
    return {nullptr, n};
  }

  json prepare_rename(const json& params) {
    OpenDoc& d = doc_of(params);
    auto [line, col] = where(d, params);
    RenameTarget t = rename_target(d.analysis, line, col);
    const Span& s = t.var ? t.var->at : t.name->at;
    // The placeholder is cut from the document itself, so the user starts from the spelling at the
    // cursor.
    std::string text(d.doc.text().substr(d.doc.offset(s.line, s.col), size_t(s.len)));
    return {{"range", range(d, s)}, {"placeholder", text}};
  }

  json rename(const json& params) {
    OpenDoc& d = doc_of(params);
    auto [line, col] = where(d, params);
    const Analysis& a = d.analysis;
    std::string fresh = params.at("newName").get<std::string>();
    RenameTarget t = rename_target(a, line, col);
    json edits = json::array();
    // Edits are only collected here. A fail() further down drops them, so the client gets a
    // complete rename or none.
    auto edit = [&](const Span& s, const std::string& text) {
      edits.push_back({{"range", range(d, s)}, {"newText", text}});
    };
    if (t.var) {
      const SentenceInfo& s = a.sentences[size_t(t.var->sentence)];
      std::string old = s.vars[size_t(t.var->var)].written;
      if (!valid_variable(fresh))
        fail(kRequestFailed,
             "'" + fresh +
                 "' is no variable: write a type letter, then an index or a dot and a name");
      std::string id = var_identity(fresh);
      // Types are compared by identity, so case and the T/W spelling do not matter: t1 may become
      // w2, but e1 may not become v1, since that would change what the sentence matches.
      if (id[0] != var_identity(old)[0])
        fail(kRequestFailed, "a " + std::string(1, old[0]) + " variable keeps its type");
      // Two variables with one identity would merge into one. The variable itself is left out of
      // the test, so that e1 can be respelled as e.1.
      for (size_t k = 0; k < s.vars.size(); ++k)
        if (int(k) != t.var->var && var_identity(s.vars[k].written) == id)
          fail(kRequestFailed, "the sentence has a variable " + s.vars[k].written + " already");
      // Everything after the type letter, the dot included: "e.x" gives ".x". An occurrence marked
      // specifier has its index in a span of its own, and only that span is replaced; what else it
      // holds stays as written.
      std::string index = fresh.substr(1);
      for (const auto& o : a.vars) {
        if (o.sentence != t.var->sentence || o.var != t.var->var) continue;
        if (o.specifier)
          edit(o.index, index);
        else
          edit(o.at, fresh);
      }
    } else {
      const std::string& old = t.name->name;
      if (!valid_name(fresh)) fail(kRequestFailed, "'" + fresh + "' is no function name");
      if (fresh.rfind("rf2-", 0) == 0)
        fail(kRequestFailed, "names beginning with rf2- belong to the library");
      // A new name that is already defined would join two functions. The same name again is let
      // through, since its definition is the one being renamed.
      if (fresh != old && definition_of(a, fresh))
        fail(kRequestFailed, fresh + " is defined in this program already");
      for (size_t k = 0; k < a.names.size(); ++k) {
        const NameOcc& o = a.names[k];
        if (o.name != old || o.role == Role::Mnemonic) continue;
        // EXTRN name with no mnemonic: the new name keeps the built-in.
        bool bare_extrn = o.role == Role::Declare && o.list == 'X' &&
                          !(k + 1 < a.names.size() && a.names[k + 1].role == Role::Mnemonic &&
                            a.names[k + 1].at.line == o.at.line &&
                            a.names[k + 1].at.col == o.at.col + o.at.len + 1);
        if (bare_extrn && !is_builtin(old))
          fail(kRequestFailed, old + " is a library function: it is named as it is");
        // The bare name was also the link to the built-in, so it moves into the parentheses:
        // renaming ADD to PLUS turns EXTRN ADD into EXTRN PLUS(ADD), while calls simply become
        // PLUS.
        edit(o.at, bare_extrn ? fresh + "(" + old + ")" : fresh);
      }
    }
    return {{"changes", {{uri_of(params), edits}}}};
  }

  // Gathers tokens from the separate lists of the analysis, sorts them by place and writes each as
  // five numbers relative to the token before it. The sort is essential, as the encoding has no
  // way to step back.
  json semantic_tokens(const json& params) {
    OpenDoc& d = doc_of(params);
    const Analysis& a = d.analysis;
    struct Tok {
      Span at;
      int type, mods;
    };
    std::vector<Tok> toks;
    for (const auto& n : a.names) {
      int mods = 0;
      if (n.role == Role::Define || n.role == Role::Declare) mods |= 1;
      // A built-in or a library function: by its mnemonic, through EXTRN,
      // or named where the program defines no function of that name.
      const NameOcc* def = definition_of(a, n.name);
      if (n.role == Role::Mnemonic || (def && def->role == Role::Declare && def->list == 'X') ||
          (!def && (is_builtin(n.name) || is_library(n.name))))
        mods |= 2;
      toks.push_back({n.at, TFunction, mods});
    }
    for (const auto& v : a.vars) toks.push_back({v.at, TVariable, 0});
    for (const auto& s : a.strings) toks.push_back({s, TString, 0});
    for (const auto& s : a.numbers) toks.push_back({s, TNumber, 0});
    for (const auto& s : a.keywords) toks.push_back({s, TKeyword, 0});
    for (const auto& s : a.comments) toks.push_back({s, TComment, 0});
    std::sort(toks.begin(), toks.end(), [](const Tok& x, const Tok& y) {
      return std::pair(x.at.line, x.at.col) < std::pair(y.at.line, y.at.col);
    });
    json data = json::array();
    long long prev_line = 0, prev_char = 0;
    int end_line = 0, end_col = 0;  // the end of the last token, to drop overlaps
    for (const auto& t : toks) {
      // Tokens that cannot be encoded are left out: empty ones, those that start inside the token
      // before, and those that do not end on their own line. They must be skipped before prev_line
      // and prev_char move, or the later differences would be wrong.
      if (t.at.len <= 0) continue;
      if (t.at.line == end_line && t.at.col < end_col) continue;
      LspPos p = d.doc.position(t.at.line, t.at.col, enc);
      LspPos e = d.doc.position(t.at.line, t.at.col + t.at.len, enc);
      if (e.line != p.line || e.character <= p.character) continue;
      // Both differences refer to the last token written, and the character is relative only on
      // the same line. Tokens at (2,4), (2,10) and (5,1) give 2,4 then 0,6 then 3,1.
      data.push_back(p.line - prev_line);
      data.push_back(p.line == prev_line ? p.character - prev_char : p.character);
      // The length is taken in the client's units, not in bytes: a string holding one "é" is a
      // unit shorter in UTF-16 than t.at.len says.
      data.push_back(e.character - p.character);
      data.push_back(t.type);
      data.push_back(t.mods);
      prev_line = p.line;
      prev_char = p.character;
      // The overlap test works in the analysis' lines and byte columns, so these two are kept
      // apart from prev_line and prev_char, which are in the client's units.
      end_line = t.at.line;
      end_col = t.at.col + t.at.len;
    }
    return {{"data", data}};
  }

  // ---- diagnostics ----------------------------------------------------

  void publish(const std::string& uri, OpenDoc& d) {
    if (!d.analysed) {
      d.analysis = analyze(d.doc.text());
      d.analysed = true;
    }
    json list = json::array();
    for (const auto& g : d.analysis.diagnostics) {
      // The range covers the name or the character the compiler points at.
      size_t from = d.doc.offset(g.line, g.column);
      std::string_view l = d.doc.line(size_t(std::max(g.line, 1) - 1));
      size_t in = from - d.doc.offset(g.line, 1);
      size_t to = in;
      // Starts with one character and grows over a name: in "  foo bar" column 3 gives in = 2 and
      // to = 5, which marks foo. At the end of a line to stays equal to in and the range is empty.
      if (in < l.size()) {
        to = in + 1;
        if (is_name_char(uint8_t(l[in])))
          while (to < l.size() && is_name_char(uint8_t(l[to]))) ++to;
      }
      LspPos s = d.doc.position(from, enc);
      LspPos e = d.doc.position(from + (to - in), enc);
      json item = {{"range",
                    {{"start", {{"line", s.line}, {"character", s.character}}},
                     {"end", {{"line", e.line}, {"character", e.character}}}}},
                   {"severity", g.severity},
                   {"source", "rf2c"},
                   {"message", g.message}};
      if (!g.code.empty()) item["code"] = g.code;
      list.push_back(std::move(item));
    }
    // The version lets the client tell which state of the text the ranges belong to.
    notify("textDocument/publishDiagnostics",
           {{"uri", uri}, {"version", d.doc.version}, {"diagnostics", list}});
  }

  void tick(Clock::time_point now) {
    for (auto& [uri, d] : docs)
      if (d.publish_at && *d.publish_at <= now) {
        // Cleared so that one scheduled time leads to one publication; the next change sets a new
        // one.
        d.publish_at.reset();
        publish(uri, d);
      }
  }

  // The earliest time at which tick() has work, over all open documents, or nothing when no
  // publication is pending.
  std::optional<Clock::time_point> deadline() const {
    std::optional<Clock::time_point> t;
    for (const auto& [uri, d] : docs)
      if (d.publish_at && (!t || *d.publish_at < *t)) t = d.publish_at;
    return t;
  }
};

Server::Server(std::function<void(std::string_view)> write) : impl_(std::make_unique<Impl>()) {
  impl_->write = std::move(write);
}
Server::~Server() = default;

void Server::receive(std::string_view bytes, Clock::time_point now) {
  impl_->receive(bytes, now);
  // Publishes what has come due without waiting for the next round of the loop; this is how a
  // document just opened gets its diagnostics in the same call. After exit nothing more is sent.
  if (!impl_->exited) impl_->tick(now);
}
void Server::tick(Clock::time_point now) {
  if (!impl_->exited) impl_->tick(now);
}
std::optional<Clock::time_point> Server::deadline() const { return impl_->deadline(); }
// Treated like exit, but without touching shut_down: input that ends without a shutdown request
// gives exit code 1.
void Server::end_of_input() { impl_->exited = true; }
bool Server::exited() const { return impl_->exited; }
int Server::exit_code() const { return impl_->shut_down ? 0 : 1; }

int serve(int in_fd, int out_fd) {
  // A client that goes away is an end of output, not a signal.
  signal(SIGPIPE, SIG_IGN);
  bool broken = false;
  Server server([&](std::string_view bytes) {
    // write() may take part of the bytes, so the rest is sent in further rounds. A failure other
    // than an interruption sets broken, which drops later output and ends the main loop.
    while (!bytes.empty() && !broken) {
      ssize_t n = ::write(out_fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken = true;
        break;
      }
      bytes.remove_prefix(size_t(n));
    }
  });
  std::string buf(1 << 16, '\0');
  while (!server.exited() && !broken) {
    // -1 makes poll() wait without limit, which is right when no diagnostics are pending: only
    // input can then create work.
    int timeout = -1;
    if (auto t = server.deadline()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*t - Clock::now()).count();
      // duration_cast cuts off fractions, so 1 is added: with 0.4 ms left, ms is 0 and the wait is
      // 1 ms rather than a busy loop. A time already past gives 0, and waking early at the 60 s
      // cap is harmless, as tick() then finds nothing due.
      timeout = int(std::clamp<long long>(ms + 1, 0, 60000));
    }
    pollfd p{in_fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      ssize_t n = ::read(in_fd, buf.data(), buf.size());
      // Neither case means the end of the input, so the loop polls again.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        server.end_of_input();
        break;
      }
      server.receive(std::string_view(buf.data(), size_t(n)), Clock::now());
    } else {
      // Reached when the wait ran out and also when a signal interrupted poll(); tick() checks the
      // times itself, so both can be treated alike.
      server.tick(Clock::now());
    }
  }
  return server.exit_code();
}

}  // namespace rf2::lsp
