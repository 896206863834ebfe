// What the debugger knows of the program's source. Without a source map it
// answers from the image alone: function names from the function
// descriptors, positions as code offsets. With the map of rf2c it answers
// the same questions in source terms (files, lines), and the map gives the
// sentences and their variables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "srcmap/srcmap.h"

namespace rf2 {

class SourceInfo {
 public:
  virtual ~SourceInfo() = default;
  // The name a label of the function at `offset` prints with: its
  // descriptor's name, or the generic label form.
  virtual std::string function_name(const Machine& m, int32_t offset) const = 0;
  // Where the code at `offset` comes from, for a person: "F (offset 12)".
  virtual std::string describe(const Machine& m, int32_t offset) const = 0;
  // The offsets of the functions that `name` names (empty: none).
  virtual std::vector<int32_t> functions_named(const Machine& m, const std::string& name) const = 0;
  // True when positions in source files can be named (FILE:LINE
  // breakpoints, list, bindings by source names).
  virtual bool has_source() const { return false; }
  // The source map behind the answers, or null.
  virtual const srcmap::SourceMap* map() const { return nullptr; }
};

// The source info of an image without a map.
class ImageSourceInfo final : public SourceInfo {
 public:
  std::string function_name(const Machine& m, int32_t offset) const override;
  std::string describe(const Machine& m, int32_t offset) const override;
  std::vector<int32_t> functions_named(const Machine& m, const std::string& name) const override;
};

// The source info of an image with its source map: functions are named and
// placed by the map ("REV (prog.ref:3)"); an offset the map does not know
// is answered as without one.
class MapSourceInfo final : public SourceInfo {
 public:
  explicit MapSourceInfo(const srcmap::SourceMap& map) : map_(map) {}
  std::string function_name(const Machine& m, int32_t offset) const override;
  std::string describe(const Machine& m, int32_t offset) const override;
  std::vector<int32_t> functions_named(const Machine& m, const std::string& name) const override;
  bool has_source() const override { return true; }
  const srcmap::SourceMap* map() const override { return &map_; }

 private:
  const srcmap::SourceMap& map_;
  ImageSourceInfo image_;
};

}  // namespace rf2
