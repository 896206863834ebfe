// The warnings of rf2c (the checks of a program that compiles but holds a
// mistake) and the hints that follow an error (a name a few edits away, the
// EXTRN line a built-in needs, source that is Refal-5). None of them reads or
// changes anything the code generator uses: the image is the same whatever
// warnings are asked for.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "compiler/ast.h"

namespace rf2::compiler {

enum WarningId {
  kUnreachableSentence,
  kInfiniteRecursion,
  kRecognitionImpossible,
  kUnusedFunction,
  kUnusedVariable,
  kWarningCount
};

enum class WarningLevel { Default, All, Extra };

struct WarningInfo {
  const char* name;  // the -W option without -W
  WarningLevel level;
  const char* what;  // for --help
};

inline constexpr WarningInfo kWarningTable[kWarningCount] = {
    {"unreachable-sentence", WarningLevel::Default,
     "a sentence that an earlier one always takes first, or that matches nothing"},
    {"infinite-recursion", WarningLevel::Default,
     "a sentence that activates its function again with the argument it matched"},
    {"recognition-impossible", WarningLevel::All,
     "an activation whose argument no sentence of the function can match"},
    {"unused-function", WarningLevel::All, "a function that nothing can call"},
    {"unused-variable", WarningLevel::Extra,
     "a variable of a left part that occurs nowhere else in its sentence"},
};

// What the checks need to know of the names: for each entity (the ids in
// Node::entity), the program's own function it is, or null (a library
// function, a built-in stub, an EMPTY function, a cell).
struct ProgramView {
  const Program* prog = nullptr;
  std::vector<const Function*> function_of;  // by entity id
  std::vector<int> entity_of;                // by index in prog->functions; -1: refused
  int entry = -1;                            // the entry's entity id
};

// Adds every warning of the program (all of them, whatever is asked for:
// the caller drops those not asked for). For a program without errors only.
void find_warnings(const ProgramView& view, Diags& diags);

// ---- hints -------------------------------------------------------------

// The candidate nearest `name` (case does not count as a difference of its
// own, and two neighbouring characters swapped are one edit), or "" when
// none is near enough for its length.
std::string nearest_name(std::string_view name, const std::vector<std::string>& candidates);

// A note for an unknown function name: the built-in or library function it
// probably means, with the EXTRN line that gives a built-in the name used;
// "" when no name is near. `known` holds the names the program defines.
std::string unknown_function_hint(std::string_view name, const std::vector<std::string>& known);

// The note for a variable that is not bound in the left part: the bound
// variable it probably means ("" when none is near).
std::string unbound_variable_hint(const VarDecl& unbound, const std::vector<const VarDecl*>& bound);

// When the source shows Refal-5 (a $ENTRY or $EXTERN line, braces around
// sentences), the one error that says so, at the first sign.
bool refal5_source(std::string_view source, Pos& where, std::string& message);

}  // namespace rf2::compiler
