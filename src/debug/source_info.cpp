#include "debug/source_info.h"

#include "engine/engine.h"
#include "isa/opcodes.h"

namespace rf2 {

std::string ImageSourceInfo::function_name(const Machine& m, int32_t offset) const {
  return rf2::function_name(m, offset);
}

std::string ImageSourceInfo::describe(const Machine& m, int32_t offset) const {
  return function_name(m, offset) + " (offset " + std::to_string(offset) + ")";
}

// Without a map the functions are not listed anywhere: every offset that
// holds a descriptor with this name may be one. A byte run that only looks
// like a descriptor costs nothing, since a breakpoint compares the name of
// the function each step actually runs.
std::vector<int32_t> ImageSourceInfo::functions_named(const Machine& m,
                                                      const std::string& name) const {
  std::vector<int32_t> found;
  const uint8_t skip = kDescriptorByte;
  for (int32_t o = 0; o + 2 + int32_t(name.size()) <= m.image_length; ++o)
    if (m.buffer[o] == skip && m.buffer[o + 1] >= name.size() &&
        function_name(m, o) == name)
      found.push_back(o);
  return found;
}

std::string MapSourceInfo::function_name(const Machine& m, int32_t offset) const {
  const srcmap::Function* f = map_.function_named_at(offset);
  return f ? f->name : image_.function_name(m, offset);
}

std::string MapSourceInfo::describe(const Machine& m, int32_t offset) const {
  const srcmap::Function* f = map_.function_named_at(offset);
  if (!f || !f->pos.known()) return image_.describe(m, offset);
  return f->name + " (" + map_.where(f->pos, false) + ")";
}

std::vector<int32_t> MapSourceInfo::functions_named(const Machine&, const std::string& name) const {
  std::vector<int32_t> found;
  for (const srcmap::Function& f : map_.functions)
    if (f.name == name) found.push_back(f.start);
  return found;
}

}  // namespace rf2
