// The code of one sentence: matching, construction and the end of the step.
#pragma once
#include <string>
#include <vector>

#include "compiler/code.h"

namespace rf2::compiler {

// Appends the code of `s` to `out`. A sentence that is not the last of its
// function begins with an alternative to the label `next_label`, which the
// caller defines right after it; hops get new labels from `label_counter`.
// `where` names the sentence in messages ("sentence 2 of F"); `comments`
// asks for the comments of the text form. Labels in the
// sentence must be resolved (Node::entity) before.
bool compile_sentence(const Sentence& s, bool last, int next_label, std::vector<Ins>& out,
                      int& label_counter, Diags& diags, const std::string& where, bool comments);

}  // namespace rf2::compiler
