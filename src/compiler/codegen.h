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
// sentence must be resolved (Node::entity) before. Every instruction gets
// the position of the element it is made for (Ins::pos); `records`, when
// given, receives for each variable the element table entries of its values.
bool compile_sentence(const Sentence& s, bool last, int next_label, std::vector<Ins>& out,
                      int& label_counter, Diags& diags, const std::string& where, bool comments,
                      std::vector<std::vector<int>>* records = nullptr);

}  // namespace rf2::compiler
