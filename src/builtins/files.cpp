// File built-ins: 50 (open file), 51 (close file), 52 (read file byte), 53
// (read file line), 55 (write file), 58 (file size) and 59 (seek file), over
// the buffered-file layer.
//
// A file handle is two number elements. The first is the file's identifier
// in this run's file table: 1 for the first file opened, 2 for the next, and
// so on, never reused, so a handle of a closed file names no file even after
// other files have been opened. The second is always 0 and is only checked
// to be a number.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "builtins/buffered_file.h"
#include "builtins/builtins.h"
#include "machine/operands.h"

namespace rf2 {

namespace {

// The open files of the run. Destroying the table flushes and closes the
// files the program left open, so that no byte written is lost.
struct FileTable final : FileTableBase {
  struct Entry {
    uint32_t id;
    std::unique_ptr<FileBlock> block;
    std::string name;  // as the program gave it, for the report of a lost write
  };
  std::vector<Entry> open;  // at most kMaxOpenFiles
  uint32_t last_id = 0;

  FileBlock* find(uint32_t id) {
    for (auto& e : open)
      if (e.id == id) return e.block.get();
    return nullptr;
  }
  void remove(uint32_t id) {
    for (auto& e : open)
      if (e.id == id) {
        e = std::move(open.back());
        open.pop_back();
        return;
      }
  }
  ~FileTable() override {
    for (auto& e : open) file_close(*e.block);
  }
};

// The second number of every handle.
constexpr uint32_t kHandleTail = 0;

FileTable& table(Machine& m) {
  if (!m.files) m.files = std::make_unique<FileTable>();
  return static_cast<FileTable&>(*m.files);
}

// The file table when a file has been opened, else null.
FileTable* opened(Machine& m) { return static_cast<FileTable*>(m.files.get()); }

bool is_number(const Machine& m, Ref e) { return m.at(e).tag == TAG_NUMBER; }

// The open file that the handle's first number `first` names; Fail when it
// names none (never opened, or closed already).
Status file_of(Machine& m, Ref first, FileBlock*& f, uint32_t& id) {
  id = m.at(first).info;
  f = opened(m) ? opened(m)->find(id) : nullptr;
  return f ? Go : Fail;
}

// A handle as the whole argument: exactly two number elements.
Status bare_handle(Machine& m, FileBlock*& f, uint32_t& id) {
  if (!arg_is_two(m) || !is_number(m, arg_first(m)) || !is_number(m, arg_last(m))) return Fail;
  return file_of(m, arg_first(m), f, id);
}

// A handle in brackets at the start of the argument: ( n n ). `after` is
// the element after the right bracket.
Status bracketed_handle(Machine& m, FileBlock*& f, Ref& after) {
  if (arg_empty(m)) return Fail;
  Ref left = arg_first(m), right;
  if (m.at(left).tag != TAG_LPAR) return Fail;
  if (Status s = partner(m, left, right)) return s;
  Ref a = m.next(left);
  if (a == right) return Fail;
  Ref b = m.next(a);
  if (b == right || m.next(b) != right || !is_number(m, a) || !is_number(m, b)) return Fail;
  after = m.next(right);
  uint32_t id;
  return file_of(m, a, f, id);
}

// Reads the byte of each argument element into the line area, the mode
// byte first, and ends it with a zero byte. Fail when they do not fit.
Status name_to_line_area(Machine& m) {
  size_t room = size_t(kProgramBuffer - m.image_length);
  size_t n = 0;
  Walk walk(m);
  for (Ref e = arg_first(m); e != m.arg_right; e = m.next(e)) {
    if (!walk.step(m, e)) return raise_fault(m, FaultKind::BadRange);
    if (n + 1 >= room) return Fail;  // no room left for this byte and the zero
    m.line_area[n++] = element_byte(m.at(e));
  }
  m.line_area[n] = 0;
  return Go;
}

}  // namespace

// 50: a mode character ('r', 'w' or 'a') and a file name give the file's
// handle, or an empty result when the file cannot be opened.
Status bi_open_file(Machine& m) {
  FileTable& t = table(m);
  // A file block for every open file; a full table counts as a file block
  // that cannot be allocated, and says so.
  if (t.open.size() >= size_t(kMaxOpenFiles)) {
    record_fault(m, FaultKind::OpenFileLimit, kMaxOpenFiles);
    return Exhausted;
  }
  std::unique_ptr<FileBlock> block(new (std::nothrow) FileBlock);
  if (!block) return Exhausted;
  if (Status s = name_to_line_area(m)) return s;
  char mode = char(m.line_area[0]);
  if (mode != 'r' && mode != 'w' && mode != 'a') return Fail;
  const char* name = reinterpret_cast<const char*>(m.line_area + 1);
  // An open that a stop request cut short (a FIFO nobody opens for
  // writing) fails the step, and the stop follows: the program does not
  // see a file that cannot be opened.
  if (file_open(name, mode, *block) < 0) return stop_requested(m) ? Fail : Go;
  uint32_t id = t.last_id + 1;
  if (!build(m, TAG_NUMBER, id) || !build(m, TAG_NUMBER, kHandleTail)) {
    file_close(*block);
    return Exhausted;
  }
  t.last_id = id;
  t.open.push_back({id, std::move(block), name});
  return Go;
}

// 51: closes the file; the handle names no file afterwards. When the bytes
// still waiting cannot be written the file is closed all the same, and the
// lost write is status 1, as a failed write file would be.
Status bi_close_file(Machine& m) {
  FileBlock* f;
  uint32_t id;
  if (Status s = bare_handle(m, f, id)) return s;
  int r = file_close(*f);
  opened(m)->remove(id);
  return r == kFlushFailed ? Fail : Go;
}

// 52: the next byte of the file as a character; empty at its end.
Status bi_read_file_byte(Machine& m) {
  FileBlock* f;
  uint32_t id;
  if (Status s = bare_handle(m, f, id)) return s;
  int b = file_read_byte(*f);
  if (b < 0) return Go;
  return build(m, TAG_CHAR, uint32_t(b)) ? Go : Exhausted;
}

// 53: the bytes up to and including the next line feed, every byte as it
// stands (carriage returns too); fewer at the end of the file.
Status bi_read_file_line(Machine& m) {
  FileBlock* f;
  uint32_t id;
  if (Status s = bare_handle(m, f, id)) return s;
  for (;;) {
    int b = file_read_byte(*f);
    if (b < 0) return Go;
    if (!build(m, TAG_CHAR, uint32_t(b))) return Exhausted;
    if (b == '\n') return Go;
  }
}

// 55: ( handle ) e writes the byte of each element of e.
Status bi_write_file(Machine& m) {
  FileBlock* f;
  Ref e;
  if (Status s = bracketed_handle(m, f, e)) return s;
  Walk walk(m);
  StopPoll poll;
  for (; e != m.arg_right; e = m.next(e)) {
    if (!walk.step(m, e)) return raise_fault(m, FaultKind::BadRange);
    if (file_write_byte(element_byte(m.at(e)), *f) < 0) return Fail;
    if (poll.due(m)) [[unlikely]]
      return stopped_builtin(m);
  }
  return Go;
}

// 58: the size the file had when it was opened, as its high and low 16 bits.
Status bi_file_size(Machine& m) {
  FileBlock* f;
  uint32_t id;
  if (Status s = bare_handle(m, f, id)) return s;
  uint32_t size = uint32_t(f->size_at_open);
  if (!build(m, TAG_NUMBER, size >> 16) || !build(m, TAG_NUMBER, size & 0xFFFF)) return Exhausted;
  return Go;
}

// 59: ( handle ) high low: the next read or write happens at the offset
// high * 65536 + low, each half taken modulo 65536. A refused offset is not
// reported; bytes waiting that cannot be written are status 1, as in write
// file.
Status bi_seek_file(Machine& m) {
  FileBlock* f;
  Ref hi;
  if (Status s = bracketed_handle(m, f, hi)) return s;
  if (hi == m.arg_right) return Fail;
  Ref lo = m.next(hi);
  if (lo == m.arg_right || m.next(lo) != m.arg_right || !is_number(m, hi) || !is_number(m, lo))
    return Fail;
  uint32_t offset = ((m.at(hi).info & 0xFFFF) << 16) | (m.at(lo).info & 0xFFFF);
  if (file_seek(int32_t(offset), *f) == kFlushFailed) return Fail;
  return Go;
}

// Files the program left open are flushed and closed when the run ends, in
// the order they were opened, so that no byte written is lost; a file whose
// last bytes cannot be written is named, with the platform's reason. A file
// whose write failed before, which write file or seek file reported with
// status 1 and so ended the run, is not named again. Safe to call more than
// once.
std::string release_files(Machine& m) {
  std::string lost;
  if (FileTable* t = opened(m)) {
    std::sort(t->open.begin(), t->open.end(),
              [](const FileTable::Entry& a, const FileTable::Entry& b) { return a.id < b.id; });
    for (auto& e : t->open) {
      bool told = e.block->write_failed;
      if (file_close(*e.block) == 0 || told) continue;
      std::string reason = write_error_text(errno);
      std::string name = e.name;
      // The report is one line whatever bytes the name holds.
      for (char& c : name)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
      if (!lost.empty()) lost += '\n';
      lost +=
          "file \"" + name + "\" left open at the end of the run could not be written: " + reason;
    }
    t->open.clear();
  }
  m.files.reset();
  return lost;
}

}  // namespace rf2
