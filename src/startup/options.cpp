// Option parsing with getopt_long. A leading '+' in the short options stops
// parsing at the first argument that is no option, so the image argument and
// everything after it stay positional exactly as they always were: a trace
// step of "-1" in argument 4 is still a step number, not an option.
#include "startup/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace rf2 {

namespace {

// Turns the options at the front of argv into CliOptions fields and supplies the help and version
// texts. parse_options runs getopt_long over kLongOptions in a loop, and the code returned for an
// option picks a case that checks its value with whole_number or size_in_bytes and stores it. The
// codes here start at 256, above any character, so they cannot collide with 'h', 'V', 's', ':' or
// '?'. The first bad option ends parsing with false and a message, and fields set before it keep
// their new values. The scan position lives in getopt's globals, so two parses must not run at the
// same time.
enum LongOnly {
  kProfile = 256,
  kStepLimit,
  kMemoryLimit,
  kTraceFile,
  kTrace,
  kUtf8,
  kCp866,
  kMap,
  kProfileHelpers,
  kDebug,
  kDebugCommands
};

// The null flag pointer makes getopt_long return the last column, so --stats and -s reach the same
// case. An optional_argument value is taken only when attached with '='. The all-null entry ends
// the table for getopt_long and for the name search in parse_options.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"stats", no_argument, nullptr, 's'},
    {"profile", optional_argument, nullptr, kProfile},
    {"step-limit", required_argument, nullptr, kStepLimit},
    {"memory-limit", required_argument, nullptr, kMemoryLimit},
    {"trace-file", required_argument, nullptr, kTraceFile},
    {"trace", optional_argument, nullptr, kTrace},
    {"utf8", no_argument, nullptr, kUtf8},
    {"cp866", no_argument, nullptr, kCp866},
    {"map", required_argument, nullptr, kMap},
    {"profile-helpers", no_argument, nullptr, kProfileHelpers},
    {"debug", no_argument, nullptr, kDebug},
    {"debug-commands", required_argument, nullptr, kDebugCommands},
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number of at least `min`, nothing else: no sign, no
// blanks, no trailing text, no overflow.
bool whole_number(const char* text, int64_t min, int64_t& value) {
  // strtoll itself would skip blanks and accept a sign, so the first character must be a digit;
  // this also turns away an empty string.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // For "12x" `end` stops at 'x' and the text is refused. `value` is written only after all the
  // checks, so a refused text leaves the field as it was.
  if (errno != 0 || *end != '\0' || v < min) return false;
  value = int64_t(v);
  return true;
}

// A size in bytes: a whole number with an optional suffix K, M or G (or k,
// m, g), each 1024 times the one before; false for anything else or a size
// past 2^62.
bool size_in_bytes(const char* text, int64_t& bytes) {
  // strtoull accepts "-1" and wraps it to a huge number, hence the same test of the first digit as
  // in whole_number.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0) return false;
  int shift = 0;
  switch (*end) {
    case '\0': break;
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    default: return false;
  }
  // After a suffix the text must end, so "16KB" is refused. Testing *end first keeps end[1] from
  // being read beyond the terminator when there is no suffix.
  if (*end && end[1] != '\0') return false;
  // The shifts bind tighter than '>', so this compares v with 2^62 divided by the unit, before the
  // multiplication could overflow. With G the bound is 2^32: 4294967296G is exactly 2^62 and
  // passes, one more is refused.
  if (v > (1ull << 62) >> shift) return false;
  bytes = int64_t(v << shift);
  return true;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, CliOptions& o, std::string& error) {
  // getopt_long keeps its state in globals; start afresh and report errors
  // ourselves, in our own words.
  optind = 0;
  opterr = 0;
  // The cast only fits getopt_long's signature. Because of the leading '+' it does not reorder the
  // arguments, so the caller's array stays as it is.
  char* const* args = const_cast<char* const*>(argv);
  for (;;) {
    // Remembers the argument about to be scanned, since getopt_long may have moved optind past it
    // by the time an error is reported. On the first pass optind is still 0, and scanning begins
    // at argv[1].
    int previous = optind ? optind : 1;
    // The ':' after '+' makes a missing value come back as ':' instead of '?', so the two errors
    // get different messages.
    int c = getopt_long(argc, args, "+:hVs", kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      // Parsing goes on after --help and --version, so a bad option behind them still fails the
      // whole command line.
      case 'h': o.help = true; break;
      case 'V': o.version = true; break;
      case 's': o.stats = true; break;
      case kProfile:
        o.profile = true;
        // Without '=' optarg is null and the empty name stands for standard error. That is why
        // "--profile=" with nothing after it is refused below instead of quietly meaning the same.
        o.profile_file = optarg ? optarg : "";
        if (optarg && !*optarg) {
          error = "option '--profile' needs a file name after '='";
          return false;
        }
        break;
      case kStepLimit:
        // The minimum is 1 because 0 in step_limit means no limit.
        if (!whole_number(optarg, 1, o.step_limit)) {
          error = std::string("invalid step limit '") + optarg +
                  "': expected a whole number of steps, at least 1";
          return false;
        }
        break;
      case kMemoryLimit:
        // "16K" becomes 16 << 10 = 16384, equal to kLeastMemoryLimit, and passes; "16383" does
        // not.
        if (!size_in_bytes(optarg, o.memory_limit) || o.memory_limit < kLeastMemoryLimit) {
          error = std::string("invalid memory limit '") + optarg +
                  "': expected a size in bytes (K, M or G after the number), at least 16K";
          return false;
        }
        o.memory_limit_text = optarg;
        break;
      case kTraceFile:
        // An empty trace_file means standard output, so an empty name may not be stored.
        if (!*optarg) {
          error = "option '--trace-file' needs a file name";
          return false;
        }
        o.trace_file = optarg;
        break;
      case kTrace:
        o.trace = true;
        // Resetting the start lets a later plain --trace override an earlier --trace=N. In
        // "--trace 5" the 5 is not the start step but the first positional argument, as the value
        // must be attached.
        o.trace_start = 0;
        if (optarg && !whole_number(optarg, 0, o.trace_start)) {
          error = std::string("invalid trace start step '") + optarg +
                  "': expected a whole number of steps";
          return false;
        }
        break;
      case kUtf8:
        // Each of the two encodings clears the other, so the last one given wins and both are
        // never set.
        o.utf8 = true;
        o.cp866 = false;
        break;
      case kCp866:
        o.cp866 = true;
        o.utf8 = false;
        break;
      case kProfileHelpers: o.profile_helpers = true; break;
      case kMap:
        if (!*optarg) {
          error = "option '--map' needs a file name";
          return false;
        }
        o.map_file = optarg;
        break;
      case kDebug: o.debug = true; break;
      case kDebugCommands:
        if (!*optarg) {
          error = "option '--debug-commands' needs a file name";
          return false;
        }
        // Naming a command file turns the debugger on by itself, so the check after the loop
        // covers this option too.
        o.debug = true;
        o.debug_commands = optarg;
        break;
      case ':': error = std::string("option '") + argv[previous] + "' needs a value"; return false;
      // getopt_long returns '?' alike for an unknown name, an ambiguous abbreviation and a value
      // given to an option that takes none. The code below works out which it was from the
      // argument's own text.
      default: {
        std::string arg = argv[previous];
        // In a group of short options such as "-sx" the argument is no help, but optopt holds the
        // refused character, here 'x'.
        if (arg.rfind("--", 0) != 0) {
          error = std::string("unknown option '-") + char(optopt) + "'";
          return false;
        }
        bool with_value = arg.find('=') != std::string::npos;
        // For "--stats=1" the '=' is at 7 and the name is the 5 characters after the dashes.
        // Without '=' find gives npos, and the huge count takes the rest of the string.
        std::string name = arg.substr(2, arg.find('=') - 2);
        int matches = 0;
        const char* full = nullptr;
        for (const option* o = kLongOptions; o->name; ++o)
          if (std::string(o->name).rfind(name, 0) == 0) {
            ++matches;
            full = o->name;
            // A full name beats the longer ones it begins: "trace" also starts "trace-file" but
            // counts as one match. "st" starts both "stats" and "step-limit" and is ambiguous.
            if (name == o->name) {
              matches = 1;
              break;
            }
          }
        // Cuts "=value" off for the message: "--foo=bar" is reported as '--foo'.
        arg.resize(name.size() + 2);
        if (matches == 1 && with_value)
          error = std::string("option '--") + full + "' takes no value";
        else if (matches > 1)
          error = "ambiguous option '" + arg + "'";
        else
          error = "unknown option '" + arg + "'";
        return false;
      }
    }
  }
  // Checked after the loop so that the order of the options does not matter. A nonzero step_limit
  // means the option was given; when both conflict, the message names --profile.
  if (o.debug && (o.profile || o.step_limit)) {
    error = std::string("option '--debug' does not go with '--") +
            (o.profile ? "profile" : "step-limit") + "'";
    return false;
  }
  // optind now stands on the first argument that is no option, past a "--" if there was one. It
  // equals argc when no image was given, so the caller must compare before using it.
  o.first_positional = optind;
  return true;
}

// The text is fixed, not built from kLongOptions or kLeastMemoryLimit: a new option or another
// minimum has to be entered here by hand too.
std::string usage_text() {
  return "Usage: rf2 [OPTION]... IMAGE [INPUT [RESULT [STEP]]]\n"
         "Runs the Refal-2 program image IMAGE; an IMAGE ending in .ref is a Refal-2\n"
         "source, compiled in memory first.\n"
         "\n"
         "  INPUT   the file the program's input built-ins read (default: none);\n"
         "          '-' reads standard input (a file named '-' is './-')\n"
         "  RESULT  the file that receives the result area after a normal end;\n"
         "          '-' writes it to standard output after the program's output\n"
         "  STEP    trace every step from this step on, and print the final report\n"
         "\n"
         "Options (only before IMAGE; '--' ends them):\n"
         "  -h, --help             show this help and exit\n"
         "  -V, --version          show the version and exit\n"
         "  -s, --stats            print steps, completion code, time and memory\n"
         "                         on standard error at the end\n"
         "      --profile[=FILE]   print a per-function profile at the end, on\n"
         "                         standard error or into FILE (an HTML page with a\n"
         "                         bar chart when FILE ends in .html); with a source\n"
         "                         map, by FILE:LINE and by sentence\n"
         "      --profile-helpers  show the library's helper functions (rf2-...) in\n"
         "                         rows of their own, not in the library function\n"
         "      --step-limit=N     stop after N steps with the final report (exit 3)\n"
         "      --memory-limit=SIZE  end the run as memory exhausted (completion\n"
         "                         code 2) when list memory would pass SIZE bytes\n"
         "                         (K, M or G after the number; at least 16K)\n"
         "      --trace-file=FILE  write the trace and final report to FILE instead\n"
         "                         of standard output (with --trace or STEP)\n"
         "      --trace[=N]        trace every step from step N on (as STEP does)\n"
         "      --utf8             write the interpreter's own Russian texts in\n"
         "                         UTF-8 (the default on a UTF-8 terminal)\n"
         "      --cp866            write them in CP866 (the default elsewhere)\n"
         "      --map=FILE         the image's source map (default: IMAGE.map, when\n"
         "                         it belongs to IMAGE); errors then name FILE:LINE\n"
         "      --debug            run the program under the debugger (commands\n"
         "                         from standard input; 'help' lists them)\n"
         "      --debug-commands=FILE  the same, with the commands read from FILE\n"
         "\n"
         "Exit status:\n"
         "  0, 1 or 2 the completion code: normal end, an activation that cannot\n"
         "         be evaluated, memory exhausted (1 also: a source does not compile)\n"
         "  3 step limit reached\n"
         "  8 the result file cannot be written\n"
         "  64 unusable command line, image, or result file name\n"
         "  71 no memory to set up list memory or to compile the source\n"
         "  74 output lost: standard output, the trace file or a file the program\n"
         "         left open could not be written\n"
         "  128+N stopped by signal N (130 Ctrl-C, 141 a reader of standard output\n"
         "         gone, 143 SIGTERM)\n";
}

// RF2_VERSION must expand to a string literal, because it is joined to its neighbours by literal
// concatenation.
std::string version_text() {
  return "rf2 " RF2_VERSION
         "\n"
         "Refal-2 program image interpreter.\n";
}

}  // namespace rf2
