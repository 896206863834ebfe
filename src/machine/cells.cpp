// Exchange cells: the 4-byte slots in the image that name them. A slot holds
// the reference of the cell's head element, which lives in list memory like
// every other element, so making cells costs list memory and nothing else.
#include "machine/machine.h"

namespace rf2 {

bool cell_of_slot(const Machine& m, int32_t slot, Ref& head) {
  if (slot <= 0 || slot + 4 > m.image_length) return false;
  Ref h = 0;
  for (int i = 0; i < 4; ++i) h |= Ref(m.buffer[slot + i]) << (8 * i);
  // Whatever an image holds in a slot, only the head of a cell made for
  // this very slot is taken for its cell.
  if (!m.valid(h) || !m.at(h).head || m.at(h).cell_slot != slot) return false;
  head = h;
  return true;
}

}  // namespace rf2
