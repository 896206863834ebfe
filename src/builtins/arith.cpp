// Number arithmetic and conversions: built-ins 20, 21, 22, 30 to 34, 36, 37.
// Sums, differences and products wrap around modulo 2^32.
#include <cstdio>

#include "builtins/builtins.h"

namespace rf2 {

// Elements whose info word is a reference, not a number: such an operand does
// not suit arithmetic.
static bool holds_reference(const Link& e) { return info_is_reference(e); }

// The one operand of add one, add two, subtract one, number to character.
static bool one_operand(const Machine& m, uint32_t& x) {
  if (!arg_is_one(m) || holds_reference(m.at(arg_first(m)))) return false;
  x = m.at(arg_first(m)).info;
  return true;
}

static bool two_operands(const Machine& m, uint32_t& x, uint32_t& y) {
  if (!arg_is_two(m)) return false;
  const Link &a = m.at(arg_first(m)), &b = m.at(arg_last(m));
  if (holds_reference(a) || holds_reference(b)) return false;
  x = a.info;
  y = b.info;
  return true;
}

static Status number(Machine& m, uint32_t v) { return build(m, TAG_NUMBER, v) ? Go : Exhausted; }

// 21, 22, 20: x + 1, x + 2, x - 1 (0 is refused).
Status bi_add1(Machine& m) {
  uint32_t x;
  return one_operand(m, x) ? number(m, x + 1) : Fail;
}
Status bi_add2(Machine& m) {
  uint32_t x;
  return one_operand(m, x) ? number(m, x + 2) : Fail;
}
Status bi_sub1(Machine& m) {
  uint32_t x;
  if (!one_operand(m, x) || x == 0) return Fail;
  return number(m, x - 1);
}

// 31, 32, 33: x + y, x - y, x * y, the low 32 bits.
Status bi_add(Machine& m) {
  uint32_t x, y;
  return two_operands(m, x, y) ? number(m, x + y) : Fail;
}
Status bi_sub(Machine& m) {
  uint32_t x, y;
  return two_operands(m, x, y) ? number(m, x - y) : Fail;
}
Status bi_mul(Machine& m) {
  uint32_t x, y;
  return two_operands(m, x, y) ? number(m, x * y) : Fail;
}

// 34: quotient truncated toward zero, then the remainder with the sign of x.
// Division by zero and -2147483648 / -1, whose quotient has no 32-bit
// value, end the run with a message.
Status bi_div(Machine& m) {
  uint32_t ux, uy;
  if (!two_operands(m, ux, uy)) return Fail;
  int32_t x = int32_t(ux), y = int32_t(uy);
  if (y == 0) return raise_fault(m, FaultKind::DivideByZero);
  if (x == INT32_MIN && y == -1) return raise_fault(m, FaultKind::DivideOverflow);
  if (Status s = number(m, uint32_t(x / y))) return s;
  return number(m, uint32_t(x % y));
}

// 30: '=', '<' or '>' comparing the info words as unsigned values.
Status bi_compare(Machine& m) {
  uint32_t x, y;
  if (!two_operands(m, x, y)) return Fail;
  char c = x == y ? '=' : x < y ? '<' : '>';
  return build(m, TAG_CHAR, uint8_t(c)) ? Go : Exhausted;
}

// 36: the signed decimal characters of a number element.
Status bi_to_decimal(Machine& m) {
  if (!arg_is_one(m) || m.at(arg_first(m)).tag != TAG_NUMBER) return Fail;
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%d", int32_t(m.at(arg_first(m)).info));
  for (int i = 0; i < n; ++i)
    if (!build(m, TAG_CHAR, uint8_t(digits[i]))) return Exhausted;
  return Go;
}

// 37: a character element holding x; refused above 255, read as signed, so a
// negative x passes and is kept as it is.
Status bi_to_char(Machine& m) {
  uint32_t x;
  if (!one_operand(m, x) || int32_t(x) > 255) return Fail;
  return build(m, TAG_CHAR, x) ? Go : Exhausted;
}

}  // namespace rf2
